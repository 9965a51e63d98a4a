#pragma once

// The firmware's scenarios for the equivalence checks: the host's steps and the line's faults,
// run from reset on a board, and everything the firmware observes, to compare two runs of one
// scenario exactly.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board/board.h"

namespace vboard::test {

// A millisecond, the unit the scenarios' times are written in.
constexpr Picos kMs = kPicosPerMilli;

struct Step {
    Picos wait;
    std::string send;  // after the wait
    Picos gap = 0;
};

struct Scenario {
    const char* name;
    double baud;
    std::vector<Step> steps;
    Picos run_for;
    Picos slice = 0;                   // runs of this length one after the other, 0: one run
    bool skips_periods = false;        // repeating periods are jumped over
    std::vector<LineHold> holds = {};  // glitches and breaks on the line from the host
    LineNoise noise = {};
    double error_percent = 0;
    bool recording = true;  // the access log records (without, only its count is compared)
};

void PrintTo(const Scenario& s, std::ostream* os);

inline HostLineRate host_rate(const Scenario& s) {
    return {s.baud, s.error_percent};
}

struct Observed {
    std::vector<std::string> log;
    std::vector<std::string> received;
    std::vector<std::string> diagnostics;
    Picos now = 0;
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
    std::uint64_t logged = 0;
    CpuRegisters regs;
    std::vector<std::uint8_t> ram;
    std::vector<std::optional<std::uint32_t>> registers;
    // Figures of the run rather than what the firmware observes.
    std::uint64_t events = 0;
    Picos next_due = 0;
    std::uint64_t period_jumps = 0;
    std::uint64_t skipped_periods = 0;
};

// Loads the firmware on `board` (made at the scenario's rate and set up by the caller), puts the
// scenario on its host and its line, runs it and collects what the firmware observed: every
// logged register access with its time, cycle and PC, every byte the host received with its
// times, the diagnostics, and the end state of time, cycles, instructions, core registers, RAM
// and the timers' and receivers' registers.
Observed run_scenario(Board& board, const Scenario& s);

// Expects two runs to have observed the same, record by record.
void expect_same(const Observed& a, const Observed& b);

}  // namespace vboard::test
