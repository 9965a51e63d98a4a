#pragma once

#include <cstdint>
#include <optional>

#include "registers.h"

namespace vboard {

// One pass of a loop that repeated without effect.
struct IdlePass {
    std::uint64_t cycles;
    std::uint64_t instructions;
    std::uint64_t logged;  // accesses the pass added to the access log (0 or 1)
};

// Recognises a loop that provably runs without effect: arriving at the same loop
// head through the same backward branch, with the same registers and flags as
// at the previous arrival, and nothing in between that the core counts as an
// effect (a changed RAM byte, a register write, a register read that is not
// repeatable, an event, an exception, semihosting). Such a pass, run again from
// the same state, does the same again until the next event.
class IdleLoopDetector {
  public:
    struct Arrival {
        std::uint32_t head;
        std::uint32_t branch;
        const CpuRegisters& regs;
        std::uint64_t cycles;
        std::uint64_t instructions;
        std::uint64_t effects;
        std::uint64_t logged;
    };

    // The pass that just ended at this arrival, when it repeated the previous one.
    std::optional<IdlePass> arrive(const Arrival& a);  // inline below: once per loop pass
    void forget() { candidate_.reset(); }

  private:
    // The last arrival. Its registers are copied only once a pass has run
    // without effects, so that busy loops cost a few comparisons per pass.
    struct Candidate {
        std::uint32_t head;
        std::uint32_t branch;
        std::uint64_t cycles;
        std::uint64_t instructions;
        std::uint64_t effects;
        std::uint64_t logged;
        bool has_regs;
        CpuRegisters regs;
    };
    std::optional<Candidate> candidate_;
};

inline std::optional<IdlePass> IdleLoopDetector::arrive(const Arrival& a) {
    if (candidate_) {
        Candidate& c = *candidate_;
        if (c.head == a.head && c.branch == a.branch && c.effects == a.effects &&
            a.logged - c.logged <= 1) {
            std::optional<IdlePass> pass;
            if (c.has_regs && c.regs == a.regs) {
                pass = IdlePass{a.cycles - c.cycles, a.instructions - c.instructions,
                                a.logged - c.logged};
            } else {
                c.regs = a.regs;
                c.has_regs = true;
            }
            c.cycles = a.cycles;
            c.instructions = a.instructions;
            c.logged = a.logged;
            return pass;
        }
    }
    if (!candidate_) {
        candidate_ = Candidate{};
    }
    Candidate& c = *candidate_;
    c.head = a.head;
    c.branch = a.branch;
    c.cycles = a.cycles;
    c.instructions = a.instructions;
    c.effects = a.effects;
    c.logged = a.logged;
    c.has_regs = false;
    return std::nullopt;
}

}  // namespace vboard
