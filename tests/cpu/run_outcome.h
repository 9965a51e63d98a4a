#pragma once

// Everything a run left that a program could observe, to compare two runs that must be the
// same to the program (with and without the idle fast-forward, translated or single-stepped).

#include <cstdint>
#include <vector>

#include "core/machine.h"

namespace vboard::test {

struct RunOutcome {
    RunResult result;
    CpuRegisters regs;
    std::vector<std::uint8_t> ram;
    Picos now = 0;
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
    std::vector<AccessRecord> log;
    std::uint64_t logged = 0;
};

// The machine's state after the run that returned `result`.
RunOutcome outcome_of(Machine& m, const RunResult& result);

// Adds a failure for every difference.
void expect_same_outcome(const RunOutcome& a, const RunOutcome& b);

}  // namespace vboard::test
