/*
 * Compares each loop arrival with the previous one and returns the counter differences as a pass
 * when head, branch, registers and effects match and at most one access was logged.
 */
#include "idle_loop.h"

namespace vboard {

std::optional<IdlePass> IdleLoopDetector::arrive(const Arrival& a) {
    std::optional<IdlePass> pass;
    if (candidate_) {
        const Candidate& c = *candidate_;
        if (c.head == a.head && c.branch == a.branch && c.effects == a.effects &&
            a.logged - c.logged <= 1 && c.regs == a.regs) {
            pass =
                IdlePass{a.cycles - c.cycles, a.instructions - c.instructions, a.logged - c.logged};
        }
    }
    candidate_ = Candidate{a.head, a.branch, a.regs, a.cycles, a.instructions, a.effects, a.logged};
    return pass;
}

}  // namespace vboard
