/*
 * Gives each stop reason a fixed text; the texts are literals, so the returned view never dangles.
 */
#include "run.h"

namespace vboard {

std::string_view to_string(StopReason reason) {
    switch (reason) {
        case StopReason::TimeReached:
            return "time reached";
        case StopReason::Address:
            return "address reached";
        case StopReason::Exit:
            return "exit";
        case StopReason::Stuck:
            return "stuck";
        case StopReason::Lockup:
            return "lockup";
        case StopReason::Breakpoint:
            return "breakpoint";
        case StopReason::SemihostingError:
            return "semihosting error";
        case StopReason::Stopped:
            return "stopped";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "?";
}

}  // namespace vboard
