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
// the pass read a register that may read otherwise now: events change registers,
// never RAM. A read after the last event already saw what the event left, and the
// one read of a pass that returns now what it returned then reads the same again
// (a read that returns what it returned before adds only to the count of the log's
// last record). Such a pass, run again from the same state, does the same again
// until the next event.
//
// A loop whose registers differ at every arrival (a counting loop), or that changes memory
// or the log at every pass without reading a device register, is looked at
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
        std::uint64_t events;          // events fired so far
        std::uint64_t device_reads;    // register reads so far
        std::uint64_t reads_at_event;  // register reads made before the last event fired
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
    // `last_read_stands()`: whether the last register read would return now what it returned
    // (asked only of a pass whose one register read came before an event).
    template <class LastReadStands>
    std::optional<IdlePass> arrive(const Arrival& a, LastReadStands last_read_stands);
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
    // The last arrival looked at, with its registers.
    struct Candidate {
        std::uint32_t head;
        std::uint32_t branch;
        std::uint64_t cycles;
        std::uint64_t instructions;
        std::uint64_t effects;
        std::uint64_t logged;
        std::uint64_t events;
        std::uint64_t device_reads;
        CpuRegisters regs;
    };
    struct Backoff {
        std::uint32_t branch = 0xFFFFFFFF;
        std::uint16_t skip = 0;  // arrivals still to pass over
        std::uint16_t next = 1;  // how many the next pass with other registers passes over
    };
    void start(Candidate& c, const Arrival& a) {
        c.head = a.head;
        c.branch = a.branch;
        c.effects = a.effects;
        c.regs = a.regs;
        go_on(c, a);
    }
    void go_on(Candidate& c, const Arrival& a) {
        c.cycles = a.cycles;
        c.instructions = a.instructions;
        c.logged = a.logged;
        c.events = a.events;
        c.device_reads = a.device_reads;
    }
    Backoff& backoff_of(std::uint32_t branch) { return backoff_[(branch >> 1) % backoff_.size()]; }
    std::optional<Candidate> candidate_;
    std::array<Backoff, 64> backoff_{};
};

template <class LastReadStands>
std::optional<IdlePass> IdleLoopDetector::arrive(const Arrival& a,
                                                 LastReadStands last_read_stands) {
    Backoff& b = backoff_of(a.branch);
    if (b.branch == a.branch && b.skip != 0) {
        if (--b.skip != 0) {
            return std::nullopt;
        }
        candidate_.reset();  // starts again here
    }
    if (!candidate_ || candidate_->head != a.head || candidate_->branch != a.branch) {
        if (!candidate_) {
            candidate_.emplace();
        }
        start(*candidate_, a);
        return std::nullopt;
    }
    Candidate& c = *candidate_;
    const std::uint64_t reads = a.device_reads - c.device_reads;
    const bool quiet = c.effects == a.effects && a.logged - c.logged <= 1 &&
                       (c.events == a.events || reads == 0 || a.reads_at_event == c.device_reads ||
                        (reads == 1 && last_read_stands()));
    if (quiet && c.regs == a.regs) {
        const IdlePass pass{a.cycles - c.cycles, a.instructions - c.instructions,
                            a.logged - c.logged};
        go_on(c, a);
        return pass;
    }
    if (reads == 0) {
        // Registers or memory that change every pass: the loop's next arrivals are passed over.
        if (b.branch != a.branch) {
            b = Backoff{a.branch};
        }
        b.skip = b.next;
        b.next = static_cast<std::uint16_t>(std::min<unsigned>(2u * b.next, kMaxSkip));
    }
    // The loop may be idle from here (a register read may have changed the registers once):
    // the next pass, from this arrival's registers, may prove it.
    start(c, a);
    return std::nullopt;
}

}  // namespace vboard
