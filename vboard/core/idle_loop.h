#pragma once

#include <algorithm>
#include <array>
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
// repeatable, an exception, semihosting). An event in between counts only when
// the pass read a register: events change registers, never RAM. Such a pass, run
// again from the same state, does the same again until the next event.
//
// A loop whose registers differ at every arrival (a counting loop) is looked at
// less and less often: after each such pass the detector passes over twice as many
// of its arrivals, up to kMaxSkip, before it compares again. That is kept by the loop's
// branch, so that the arrivals of an inner and an outer loop in turn each back off.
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
        std::uint64_t events;        // events fired so far
        std::uint64_t device_reads;  // register reads so far
    };

    // True when the detector passes over this arrival through `branch` (backing off); the
    // caller then leaves out arrive(). Inline: once per loop pass.
    bool passes_over(std::uint32_t branch) {
        Backoff& b = backoff_of(branch);
        if (b.branch == branch && b.skip > 1) {
            --b.skip;
            return true;
        }
        return false;
    }
    // What passes_over reads and counts down for `branch`, for machine code that does the same
    // without a call: it passes over when *owner is the branch and *skip above 1.
    struct Countdown {
        const std::uint32_t* owner;
        std::uint16_t* skip;
    };
    Countdown countdown_of(std::uint32_t branch) {
        Backoff& b = backoff_of(branch);
        return {&b.branch, &b.skip};
    }
    // The pass that just ended at this arrival, when it repeated the previous one.
    std::optional<IdlePass> arrive(const Arrival& a);
    void forget() {
        candidate_.reset();
        backoff_.fill({});
    }
    // The machine jumped over `n` passes like `pass`: the core is at the loop head again, as
    // at the last arrival, that much later.
    void skipped(const IdlePass& pass, std::uint64_t n) {
        if (candidate_) {
            candidate_->cycles += n * pass.cycles;
            candidate_->instructions += n * pass.instructions;
            candidate_->logged += n * pass.logged;
        }
    }

    static constexpr unsigned kMaxSkip = 64;

  private:
    // The last arrival. Its registers are copied only once a pass has run
    // without effects (or with an event as its only effect), so that busy loops
    // cost a few comparisons per pass.
    struct Candidate {
        std::uint32_t head;
        std::uint32_t branch;
        std::uint64_t cycles;
        std::uint64_t instructions;
        std::uint64_t effects;
        std::uint64_t logged;
        std::uint64_t events;
        std::uint64_t device_reads;
        bool has_regs;
        CpuRegisters regs;
    };
    struct Backoff {
        std::uint32_t branch = 0xFFFFFFFF;
        std::uint16_t skip = 0;  // arrivals still to pass over
        std::uint16_t next = 1;  // how many the next pass with other registers passes over
    };
    void start(Candidate& c, const Arrival& a) {
        c.cycles = a.cycles;
        c.instructions = a.instructions;
        c.effects = a.effects;
        c.logged = a.logged;
        c.events = a.events;
        c.device_reads = a.device_reads;
        c.has_regs = false;
    }
    Backoff& backoff_of(std::uint32_t branch) { return backoff_[(branch >> 1) % backoff_.size()]; }
    std::optional<Candidate> candidate_;
    std::array<Backoff, 64> backoff_{};
};

inline std::optional<IdlePass> IdleLoopDetector::arrive(const Arrival& a) {
    Backoff& b = backoff_of(a.branch);
    if (b.branch == a.branch && b.skip != 0) {
        if (--b.skip != 0) {
            return std::nullopt;
        }
        candidate_.reset();  // starts again here
    }
    if (candidate_ && candidate_->head == a.head && candidate_->branch == a.branch) {
        Candidate& c = *candidate_;
        const bool quiet = c.effects == a.effects && a.logged - c.logged <= 1 &&
                           (c.events == a.events || c.device_reads == a.device_reads);
        if (!quiet) {
            start(c, a);
            if (c.effects == a.effects) {
                // Only an event made the pass count: the loop may be idle from here, and this
                // arrival's registers let the next pass prove it.
                c.regs = a.regs;
                c.has_regs = true;
            }
            return std::nullopt;
        }
        std::optional<IdlePass> pass;
        if (!c.has_regs) {
            c.regs = a.regs;
            c.has_regs = true;
        } else if (c.regs == a.regs) {
            pass =
                IdlePass{a.cycles - c.cycles, a.instructions - c.instructions, a.logged - c.logged};
        } else {
            if (b.branch != a.branch) {
                b = Backoff{a.branch};
            }
            b.skip = b.next;
            b.next = static_cast<std::uint16_t>(std::min<unsigned>(2u * b.next, kMaxSkip));
            c.has_regs = false;
        }
        c.cycles = a.cycles;
        c.instructions = a.instructions;
        c.logged = a.logged;
        c.events = a.events;
        c.device_reads = a.device_reads;
        return pass;
    }
    if (!candidate_) {
        candidate_ = Candidate{};
    }
    Candidate& c = *candidate_;
    c.head = a.head;
    c.branch = a.branch;
    start(c, a);
    return std::nullopt;
}

}  // namespace vboard
