#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "access_log.h"
#include "bus.h"
#include "core_clock.h"
#include "diagnostics.h"
#include "registers.h"
#include "scheduler.h"
#include "stateful.h"

namespace vboard {

// What a jump over repeating periods skipped: `count` periods of `period`, each of
// `instructions` instructions and `logged` logged accesses.
struct SkippedPeriods {
    Period period;
    std::uint64_t instructions = 0;
    std::uint64_t logged = 0;
    std::uint64_t count = 0;
};

// The jump over whole periods of a board that repeats itself: an interrupt that comes
// periodically (a timer's overflow) while the core waits in a loop, its handler leaving
// everything as it found it; or a main loop that prints a line and waits, over and over. The run
// loop calls at_idle_loop() each time it has proven the core's loop idle (before it jumps to the
// next event): an arrival. When the board is then exactly as it was at an earlier arrival, moved
// later by the time between (a period), the periods that follow repeat it exactly, and it jumps
// over as many of them as end before anything that is not part of them: an event that did not
// move with the period (the host's next step, another device's timer), the run's limit. It writes
// their log records with their times, counts their cycles, instructions and events, and leaves
// every part as running them would.
//
// "Exactly as it was" is: the same core registers, RAM, diagnostics and semihosting output,
// the core clock's rate, every pending timer either moved by the period or untouched, and
// every other part saying it repeats (Stateful::repeats; a part that cannot say stops the
// jump), among them the owner of every timer that moved (Timer's owner) and the state of every
// register block accessed (Device::state_part; a block without one stops it too). Every deadline
// the run loop looked at in the period (looked_at) must lie before anything not part of it, so that
// nothing outside the period took part in it.
//
// A period may hold hundreds of arrivals (each byte of a line waits for its transmitter), and
// where an interrupt falls into a waiting loop's pass may move from period to period, so that
// the board repeats only after a few of them. The arrivals are kept by a key of what is cheap to
// see (the registers and the time to the next event): an arrival is compared only with the last
// few of its key, kept over the last kSpan arrivals counted. An arrival whose key is new costs a
// hash and a store; from the second arrival of a key on they are counted, the third is kept
// whole (the time, the registers, the queue); the cheap checks against those come next, and a
// snapshot of the parts (RAM included) is taken only at an arrival that passed them, to be
// compared one period later. A key whose arrivals fail the cheap checks is passed over for as
// many of its next arrivals as it failed, twice as many each time, up to kMaxPassOver; one whose
// parts did not repeat takes no snapshot for as many of its next arrivals, up to kMaxWait. An
// arrival after a timer without an owner was scheduled that is still pending is passed over
// before its key is made: a board that does not repeat pays little.
class PeriodicSkip {
  public:
    PeriodicSkip(CoreClock& clock, Scheduler& scheduler, const CpuRegisters& registers,
                 AccessLog& log, const Diagnostics& diagnostics, const Bus& bus,
                 const std::vector<Stateful*>& parts);

    // A deadline the run loop took: the earlier of the next due event and the run's limit
    // `until`.
    void looked_at(Picos deadline, Picos until) {
        if (deadline >= until || deadline == horizon_.latest)
            return;
        if (deadline > horizon_.latest) {
            horizon_.below = horizon_.latest;
            horizon_.latest = deadline;
        } else {
            horizon_.below = std::max(horizon_.below, deadline);
        }
    }

    // At a loop proven idle, `outputs` semihosting outputs so far and the run to end at
    // `until`: the periods skipped, if any. Inline: an arrival of a key not seen before costs a
    // hash and a store.
    std::optional<SkippedPeriods> at_idle_loop(Picos until, std::uint64_t outputs) {
        // No period that began before the timers without an owner now pending were scheduled
        // can end here, since it can have neither left them untouched nor moved them (a host
        // that sends on its own clock): an arrival after which one was scheduled ends none.
        const std::uint64_t from = scheduler_.unowned_pending_from();
        const std::uint64_t seq = scheduler_.next_seq();
        const bool after_last = from > seq_at_last_;
        seq_at_last_ = seq;
        if (after_last)
            return std::nullopt;
        const Picos next = scheduler_.next_due();
        const Picos to_next_event = next == kNever ? kNever : next - clock_.now();
        const std::uint64_t key = key_of(registers_, to_next_event);
        Seen& seen = seen_[key & (kSeen - 1)];
        if (seen.key != key || !live(seen.index, arrivals_)) {
            seen = {key, arrivals_, seq, false, {}};
            return std::nullopt;
        }
        // Nor one that began at the key's arrivals before, all earlier than `from`.
        const bool hopeless = seen.seq < from;
        seen.seq = seq;
        if (hopeless)
            return std::nullopt;
        return again(seen, key, to_next_event, until, outputs);
    }

    // Starts again: a new run, a reset, a restore.
    void forget() {
        oldest_ = arrivals_;
        horizon_ = {};
    }

    static constexpr unsigned kSpan = 4096;  // arrivals a period may hold
    static constexpr unsigned kSeen = 4096;  // keys told apart at a store each
    static constexpr unsigned kSlotBits = 6;
    static constexpr unsigned kDepth = 4;  // arrivals kept in a slot of keys
    static constexpr unsigned kSnapshots = 4;
    static constexpr unsigned kComparisons = 2;
    static constexpr unsigned kMaxWait = 64;
    static constexpr unsigned kMaxPassOver = 64;

  private:
    // The deadlines the run loop took from one arrival to the next, short of the run's limit:
    // the latest, and the latest before it. A deadline that lies at or beyond everything not part
    // of a period (the run's limit, a timer the period leaves untouched, pending all through it)
    // stays where it is while the periods move: what the run does before it does not depend on
    // it, as long as the jump ends before it. Those before it move with the periods. Only the
    // earliest untouched timer can be such a deadline (the others are never the next due), so
    // the latest two tell the latest of those that move.
    struct Horizon {
        Picos latest = 0;
        Picos below = 0;
        Picos before(Picos bound) const { return latest < bound ? latest : below; }
    };
    // The board at an arrival, as far as it is cheap to keep.
    struct Arrival {
        Picos time = 0;
        Picos to_next_event = 0;
        std::uint64_t cycles = 0;
        std::uint64_t instructions = 0;
        Picos cycle_period = 0;
        CpuRegisters registers;
        SchedulerState queue;
        std::uint64_t fired = 0;
        AccessLogMark log;
        std::size_t diagnostics = 0;
        std::uint64_t outputs = 0;
    };
    // How often to look at the arrivals of a key.
    struct Backoff {
        std::uint8_t pass_over = 0;  // arrivals still to pass over unlooked at
        std::uint8_t next_pass_over = 1;
        std::uint8_t wait = 0;  // arrivals still to take no snapshot at
        std::uint8_t next_wait = 1;
        bool taken = false;  // an arrival of the key was taken whole
    };
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    // The latest arrival of a key, as far as its slot tells (another key may take it).
    struct Seen {
        std::uint64_t key = 0;
        std::uint64_t index = kNone;  // arrivals counted by then
        std::uint64_t seq = 0;        // the scheduler's next_seq() then
        bool twice = false;           // seen twice: the next arrival is taken whole
        Backoff backoff;
    };
    // An arrival of a key seen before, taken whole.
    struct Entry {
        std::uint64_t key = 0;
        std::uint64_t index = kNone;  // the arrival's number
        Arrival arrival;
        unsigned snapshot = kSnapshots;  // in snapshots_, if one was taken then
    };
    struct Slot {
        std::array<Entry, kDepth> entries;
        unsigned next = 0;  // the one to take the next arrival
    };
    // Compared at a later arrival of its key up to kComparisons times: one period on, and, when
    // the board repeats only after two of what looked like periods (a pin toggled once each),
    // two of them on.
    struct Snapshot {
        std::uint64_t index = kNone;  // of the arrival
        unsigned compared = 0;
        std::vector<std::any> parts;
    };

    // Of what is cheap to see at an arrival: where the core is, the registers a loop works
    // with, and the time to the next event.
    static constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
    static std::uint64_t key_of(const CpuRegisters& r, Picos to_next_event) {
        const std::uint64_t place = std::uint64_t{r.r[15]} << 32 | r.r[13];
        const std::uint64_t low = (std::uint64_t{r.r[0]} << 32 | r.r[1]) ^
                                  (std::uint64_t{r.r[2]} << 32 | r.r[3]) * kMultiplier;
        const std::uint64_t h = (((to_next_event ^ place) * kMultiplier) ^ low) * kMultiplier;
        return h ^ h >> 29;
    }
    // Arrival `index`, seen at arrival `n`, is still kept.
    bool live(std::uint64_t index, std::uint64_t n) const {
        return index != kNone && index >= oldest_ && n - index < kSpan;
    }
    Snapshot* snapshot_of(const Entry& e) {
        return e.snapshot < kSnapshots && snapshots_[e.snapshot].index == e.index
                   ? &snapshots_[e.snapshot]
                   : nullptr;
    }
    // A snapshot no arrival will compare any more, kSnapshots when there is none.
    unsigned free_snapshot(std::uint64_t n) const;
    // An arrival of a key seen before, not passed over.
    std::optional<SkippedPeriods> again(Seen& seen, std::uint64_t key, Picos to_next_event,
                                        Picos until, std::uint64_t outputs);
    std::optional<SkippedPeriods> look(Slot& slot, Backoff& backoff, std::uint64_t key,
                                       std::uint64_t n, Picos until);
    void take(Arrival& a, Picos to_next_event, std::uint64_t outputs) const;
    // The period from `then` to `now` when the cheap checks pass, and the earliest due time
    // of the timers it left untouched.
    std::optional<Period> period_between(const Arrival& then, const Arrival& now,
                                         Picos& untouched) const;
    // The latest deadline before `bound` looked at after arrival `then`, up to arrival `n`.
    Picos reach(std::uint64_t then, std::uint64_t n, Picos bound) const;
    bool parts_repeat(const Snapshot& snapshot, const Period& period) const;
    // Whether every register block accessed since `then` has its state among the parts.
    bool accessed_blocks_answer(const Arrival& then) const;
    SkippedPeriods skip(const Arrival& then, const Snapshot& snapshot, const Period& period,
                        std::uint64_t count);

    CoreClock& clock_;
    Scheduler& scheduler_;
    const CpuRegisters& registers_;
    AccessLog& log_;
    const Diagnostics& diagnostics_;
    const Bus& bus_;
    const std::vector<Stateful*>& parts_;  // the parts that answer for themselves

    Horizon horizon_;                // since the last arrival counted
    std::uint64_t seq_at_last_ = 0;  // the scheduler's next_seq() at the last arrival
    std::uint64_t arrivals_ = 0;     // counted so far: of keys seen before
    std::uint64_t oldest_ = 0;       // the first since forget()
    std::vector<Horizon> horizons_;  // kSpan: of arrival n at n % kSpan, since the one before
    std::vector<Seen> seen_;         // kSeen, by key
    std::vector<Slot> slots_;        // by key
    Arrival now_;                    // the present arrival, taken whole
    std::array<Snapshot, kSnapshots> snapshots_;
};

}  // namespace vboard
