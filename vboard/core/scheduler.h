#pragma once

#include <cassert>
#include <cstdint>
#include <vector>

#include "stateful.h"
#include "time.h"

namespace vboard {

// A part of the board that is woken at a set time (a UART bit edge, a SysTick
// expiry, the host's next byte). `tag` tells the target which of its events is
// due; `due` is the time it was scheduled for (now may already be a little later,
// by less than one instruction).
class EventTarget {
  public:
    virtual void on_event(std::uint32_t tag, Picos due) = 0;

  protected:
    ~EventTarget() = default;
};

struct SchedulerEvent {
    Picos due;
    std::uint64_t seq;
    EventTarget* target;
    std::uint32_t tag;
};

struct SchedulerState {
    Picos now = 0;
    std::uint64_t next_seq = 0;
    std::vector<SchedulerEvent> queue;  // sorted by (due, seq)
};

// The board's clock and its queue of future events. Events fire in order of due
// time, and events due at the same time in the order they were scheduled.
class Scheduler : public StatefulAs<SchedulerState> {
  public:
    // Inline: the core calls these once per instruction.
    Picos now() const { return state_.now; }
    void advance_to(Picos t) {  // t >= now()
        assert(t >= state_.now);
        state_.now = t;
    }

    // Schedules (target, tag) at `at`, replacing a pending event of the same pair.
    void schedule(Picos at, EventTarget& target, std::uint32_t tag);
    void cancel(EventTarget& target, std::uint32_t tag);
    bool is_scheduled(const EventTarget& target, std::uint32_t tag) const;

    // Due time of the earliest pending event, kNever when there is none.
    Picos next_due() const;

    // Fires every event due at or before now(), including events that the
    // handlers schedule for times not after now(). Returns how many fired.
    unsigned run_due();

    // Events fired since the scheduler was made (a figure of the run, not state: a restore
    // leaves it as it is).
    std::uint64_t events_fired() const { return events_fired_; }

  private:
    std::uint64_t events_fired_ = 0;
};

}  // namespace vboard
