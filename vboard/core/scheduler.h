#pragma once

#include <algorithm>
#include <any>
#include <cassert>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "stateful.h"
#include "time.h"

namespace vboard {

class Scheduler;

// A timed callback of a part of the board (a UART's next line change, a SysTick expiry, the
// host's next byte): scheduled for a time, it is called once then with the time it was due
// (now may already be a little later, by less than one instruction). It is pending at most
// once: scheduling it again moves it. Whether and when it is pending belongs to the
// scheduler's state, so snapshots hold it; the callback is wiring.
class Timer {
  public:
    using Callback = std::function<void(Picos due)>;

    // `owner`: the snapshot part whose state the callback changes, if it is one; the jump over
    // repeating periods moves only timers whose owner says it repeats.
    Timer(Scheduler& scheduler, Callback callback, const Stateful* owner = nullptr);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    void schedule(Picos at);
    void cancel();
    bool scheduled() const;

  private:
    friend class Scheduler;
    Scheduler& scheduler_;
    std::uint32_t id_;
    Callback callback_;
    const Stateful* owner_;
};

// Work a model puts off until something could tell that it has not been done: a line's edges,
// which reach the line when time has caught up with them. The scheduler has it settle up to
// an event's due time before the event fires and review itself after each event; register
// blocks have it settle before every access and review after a write.
// A work that still has something put off tells the scheduler when it falls due
// (Scheduler::deferred_due_at) whenever it is made to settle, so that settling costs nothing
// before then.
class DeferredWork {
  public:
    // Does what is due at or before `until`.
    virtual void settle(Picos until) = 0;
    // Something that decides what may be put off may have changed.
    virtual void review() = 0;

  protected:
    ~DeferredWork() = default;
};

struct SchedulerEvent {
    Picos due;
    std::uint64_t seq;  // order of scheduling, for events due at the same time
    std::uint32_t timer;
    bool owned;  // the timer has an owner (Timer's `owner`)
};

struct SchedulerState {
    Picos now = 0;
    std::uint64_t next_seq = 0;
    std::vector<SchedulerEvent> heap;  // a binary heap on (due, seq)
    std::vector<std::uint32_t> slot;   // per timer: its place in the heap, or kNotPending
};

// The board's clock and its queue of future events, one slot per timer. Events fire in order
// of due time, and events due at the same time in the order they were scheduled.
class Scheduler : public StatefulAs<SchedulerState> {
  public:
    Scheduler() = default;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Inline: the core calls these once per instruction.
    Picos now() const { return state_.now; }
    void advance_to(Picos t) {  // t >= now()
        assert(t >= state_.now);
        state_.now = t;
    }

    // Due time of the earliest pending event, kNever when there is none.
    Picos next_due() const { return state_.heap.empty() ? kNever : state_.heap.front().due; }

    // Fires every event due at or before now(), including events that the
    // handlers schedule for times not after now(). Returns how many fired.
    unsigned run_due();

    // Deferred work to settle before events (wiring, not state: its owner keeps what it put
    // off in its own state). The work must outlive the scheduler or be withdrawn.
    void defer(DeferredWork& work) { deferred_.push_back(&work); }
    void withdraw(DeferredWork& work) { std::erase(deferred_, &work); }
    // The deferred work of the models, not the scheduler's own state: const for the models
    // that look at the clock only.
    void settle_deferred(Picos until) const {
        if (until < deferred_due_)
            return;
        deferred_due_ = kNever;
        for (DeferredWork* work : deferred_)
            work->settle(until);
    }
    void review_deferred() const {
        if (deferred_due_ == kNever)
            return;
        for (DeferredWork* work : deferred_)
            work->review();
    }
    void deferred_due_at(Picos at) const { deferred_due_ = std::min(deferred_due_, at); }
    // Something is put off: a register that follows it may change without an event.
    bool deferred_pending() const { return deferred_due_ != kNever; }

    // Events fired since the scheduler was made (a figure of the run, not state: a restore
    // leaves it as it is).
    std::uint64_t events_fired() const { return events_fired_; }

    // A snapshot taken before a timer was made leaves that timer idle.
    void restore_state(const std::any& state) override;

    // The state itself, for the jump over repeating periods to keep and compare.
    const SchedulerState& queue() const { return state_; }
    // What next_seq() must have been at a moment before which every timer without an owner
    // now pending was scheduled (0 when none is pending): a period that began earlier cannot
    // repeat with them, since they can be neither untouched by it nor moved.
    std::uint64_t unowned_pending_from() const {
        return unowned_from_stale_ ? unowned_from_again() : unowned_from_;
    }
    std::uint64_t next_seq() const { return state_.next_seq; }
    // Whether the queue is `earlier`'s one period on: the same timers pending, each either
    // untouched or scheduled anew since, exactly `period` later than then, by an owner among
    // `parts`. Gives the earliest due time of the untouched ones (kNever when there are none),
    // std::nullopt otherwise.
    std::optional<Picos> queue_repeats(const SchedulerState& earlier, Picos period,
                                       const std::vector<Stateful*>& parts) const;
    // The queue as `count` more periods leave it: the timers that moved since `earlier` moved
    // as much again each time, the order of scheduling with them, and `fired` events counted
    // for each. The time itself moves with the core clock.
    void repeat_queue(const SchedulerState& earlier, std::uint64_t count, std::uint64_t fired);

  private:
    friend class Timer;
    static constexpr std::uint32_t kNotPending = std::numeric_limits<std::uint32_t>::max();

    std::uint32_t add(Timer& timer);
    void remove(std::uint32_t id);
    void schedule(std::uint32_t id, Picos at, bool owned);
    void cancel(std::uint32_t id);
    bool pending(std::uint32_t id) const { return state_.slot[id] != kNotPending; }

    bool before(std::size_t a, std::size_t b) const;
    void place(std::size_t at, const SchedulerEvent& event);
    void sift_up(std::size_t at);
    void sift_down(std::size_t at);
    void erase_at(std::size_t at);

    std::vector<Timer*> timers_;  // wiring, not state; null for a timer that is gone
    std::vector<DeferredWork*> deferred_;
    // The earliest time deferred work falls due, kNever with none, 0 after a restore (until
    // the next settle).
    mutable Picos deferred_due_ = kNever;
    std::uint64_t events_fired_ = 0;
    // unowned_pending_from(), kept as the queue changes and worked out again when the latest
    // timer without an owner has left it.
    mutable std::uint64_t unowned_from_ = 0;
    mutable bool unowned_from_stale_ = false;
    std::uint64_t unowned_from_again() const;
};

}  // namespace vboard
