#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "time.h"

namespace vboard {

// Why a run ended (Machine::run), or why the core ended a batch of instructions early
// (Cpu::run: an address, or what an instruction asked for).
enum class StopReason {
    TimeReached,       // the run's time limit
    Address,           // PC reached a stop address (run_to, a harness call's return)
    Exit,              // semihosting SYS_EXIT / SYS_EXIT_EXTENDED; see exit_status
    Stuck,             // nothing can ever change: a self-loop or sleep with no event pending
    Lockup,            // a fault at HardFault or NMI priority
    Breakpoint,        // a BKPT other than semihosting
    SemihostingError,  // a semihosting call the board cannot serve
    Stopped,           // request_stop() from an observer, an event or a model
};

std::string_view to_string(StopReason reason);

// What bounds a run.
struct RunLimits {
    Picos until = kNever;                // absolute time
    std::vector<std::uint32_t> stop_at;  // addresses; the first instruction of a run is not checked
};

struct RunResult {
    StopReason reason = StopReason::TimeReached;
    std::string message;  // one line: what ended the run
    std::uint32_t pc = 0;
    int exit_status = 0;  // for Exit
    Picos at = 0;
};

}  // namespace vboard
