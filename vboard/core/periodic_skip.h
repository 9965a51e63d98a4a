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
// everything as it found it. The run loop calls at_idle_loop() each time it has proven the
// core's loop idle (before it jumps to the next event). When the board is then exactly as it
// was at one of the last kArrivals such arrivals, moved later by the time between (a period:
// the handler's entry may fall at another point of the waiting loop's pass each time, so that
// the board repeats only after a few interrupts, with a few arrivals in between), the periods
// that follow repeat it exactly, and it jumps over as many of them as end before anything that
// is not part of them: an event that did not move with the period (the host's next step,
// another device's timer), the run's limit. It writes their log records with their times,
// counts their cycles, instructions and events, and leaves every part as running them would.
//
// "Exactly as it was" is: the same core registers, RAM, diagnostics and semihosting output,
// the core clock's rate, every pending timer either moved by the period or untouched, and
// every other part saying it repeats (Stateful::repeats; a part that cannot say stops the
// jump), among them the owner of every timer that moved (Timer's owner) and the state of every
// register block accessed (Device::state_part; a block without one stops it too). Every deadline
// the run loop looked at in the period (looked_at) must lie before anything not part of it, so that
// nothing outside the period took part in it.
//
// Cheap checks (the time to the next event, registers, the clock, the queue) come first; the
// parts' snapshots (RAM included) are taken only at an arrival that passed them, and compared
// one period later; after a period that did not repeat in full, the arrivals that pass them are
// passed over, twice as many each time, up to kMaxWait. Once kArrivals have been kept, an
// arrival that repeats none of them makes the next ones be passed over unlooked at, twice as
// many after each, up to kMaxPassOver: a board that does not repeat pays little. A board that
// repeats every m arrivals still shows it among those looked at, at most m of them apart.
class PeriodicSkip {
  public:
    PeriodicSkip(CoreClock& clock, Scheduler& scheduler, const CpuRegisters& registers,
                 AccessLog& log, const Diagnostics& diagnostics, const Bus& bus,
                 const std::vector<Stateful*>& parts)
        : clock_(clock),
          scheduler_(scheduler),
          registers_(registers),
          log_(log),
          diagnostics_(diagnostics),
          bus_(bus),
          parts_(parts) {}

    // A deadline the run loop took: the earlier of the next due event and the run's limit.
    void looked_at(Picos deadline) { horizon_ = std::max(horizon_, deadline); }

    // At a loop proven idle, `outputs` semihosting outputs so far and the run to end at
    // `until`: the periods skipped, if any. Inline: the arrivals passed over cost a count.
    std::optional<SkippedPeriods> at_idle_loop(Picos until, std::uint64_t outputs) {
        if (pass_over_ != 0) {
            --pass_over_;
            return std::nullopt;
        }
        return look(until, outputs);
    }

    // Starts again: a new run, a reset, a restore.
    void forget() {
        arrivals_ = 0;
        pass_over_ = 0;
        next_pass_over_ = 1;
        snapshot_.clear();
        horizon_ = 0;
    }

    static constexpr unsigned kArrivals = 16;
    static constexpr unsigned kMaxWait = 64;
    static constexpr unsigned kMaxPassOver = 64;

  private:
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
        Picos horizon = 0;  // the latest deadline looked at since the arrival before
    };
    Arrival& arrival(std::uint64_t n) { return ring_[n % kArrivals]; }
    std::optional<SkippedPeriods> look(Picos until, std::uint64_t outputs);
    void take(Arrival& a, std::uint64_t outputs) const;
    // The period from `then` to `now` when the cheap checks pass, and the earliest due time
    // of the timers it left untouched.
    std::optional<Period> period_between(const Arrival& then, const Arrival& now,
                                         Picos& untouched) const;
    bool parts_repeat(const Period& period) const;
    // Whether every register block accessed since `then` has its state among the parts.
    bool accessed_blocks_answer(const Arrival& then) const;
    SkippedPeriods skip(const Arrival& then, const Arrival& now, const Period& period,
                        std::uint64_t count);

    CoreClock& clock_;
    Scheduler& scheduler_;
    const CpuRegisters& registers_;
    AccessLog& log_;
    const Diagnostics& diagnostics_;
    const Bus& bus_;
    const std::vector<Stateful*>& parts_;  // the parts that answer for themselves

    Picos horizon_ = 0;
    std::array<Arrival, kArrivals> ring_;  // the last arrivals; arrival n at n % kArrivals
    std::uint64_t arrivals_ = 0;           // since forget()
    std::vector<std::any> snapshot_;       // of parts_, at arrival snapshot_at_ (empty: none)
    std::uint64_t snapshot_at_ = 0;
    unsigned wait_ = 0;  // arrivals that pass the cheap checks still to pass over
    unsigned next_wait_ = 1;
    unsigned pass_over_ = 0;  // arrivals still to pass over, repeating none of the last ones
    unsigned next_pass_over_ = 1;
};

}  // namespace vboard
