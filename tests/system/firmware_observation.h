#pragma once

// The firmware's scenarios for the equivalence checks: the host's steps and the line's faults,
// run from reset on a board, and everything the firmware observes, to compare two runs of one
// scenario exactly.

#include <ostream>
#include <string>
#include <vector>

#include "board/board.h"

namespace vboard::test {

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
    std::vector<LineHold> holds = {};  // glitches and breaks on the line from the host
    LineNoise noise = {};
    double error_percent = 0;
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
};

// Loads the firmware on `board` (made at the scenario's rate and set up by the caller), puts the
// scenario on its host and its line, runs it and collects what the firmware observed: every
// logged register access with its time, cycle and PC, every byte the host received with its
// times, the diagnostics, and the end state of time, cycles and instructions.
Observed run_scenario(Board& board, const Scenario& s);

// Expects two runs to have observed the same, record by record.
void expect_same(const Observed& a, const Observed& b);

}  // namespace vboard::test
