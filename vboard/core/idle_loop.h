#pragma once

#include <cstdint>
#include <optional>

#include "cpu.h"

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
    std::optional<IdlePass> arrive(const Arrival& a);
    void forget() { candidate_.reset(); }

  private:
    struct Candidate {
        std::uint32_t head;
        std::uint32_t branch;
        CpuRegisters regs;
        std::uint64_t cycles;
        std::uint64_t instructions;
        std::uint64_t effects;
        std::uint64_t logged;
    };
    std::optional<Candidate> candidate_;
};

}  // namespace vboard
