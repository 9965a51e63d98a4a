#include "scheduler.h"

#include <algorithm>

namespace vboard {

void Scheduler::schedule(Picos at, EventTarget& target, std::uint32_t tag) {
    cancel(target, tag);
    SchedulerEvent event{at, state_.next_seq++, &target, tag};
    auto before = [](const SchedulerEvent& a, const SchedulerEvent& b) {
        return a.due < b.due || (a.due == b.due && a.seq < b.seq);
    };
    auto& q = state_.queue;
    q.insert(std::upper_bound(q.begin(), q.end(), event, before), event);
}

void Scheduler::cancel(EventTarget& target, std::uint32_t tag) {
    std::erase_if(state_.queue,
                  [&](const SchedulerEvent& e) { return e.target == &target && e.tag == tag; });
}

bool Scheduler::is_scheduled(const EventTarget& target, std::uint32_t tag) const {
    return std::any_of(state_.queue.begin(), state_.queue.end(), [&](const SchedulerEvent& e) {
        return e.target == &target && e.tag == tag;
    });
}

Picos Scheduler::next_due() const {
    return state_.queue.empty() ? kNever : state_.queue.front().due;
}

unsigned Scheduler::run_due() {
    unsigned fired = 0;
    while (!state_.queue.empty() && state_.queue.front().due <= state_.now) {
        SchedulerEvent event = state_.queue.front();
        state_.queue.erase(state_.queue.begin());
        event.target->on_event(event.tag, event.due);
        ++fired;
    }
    events_fired_ += fired;
    return fired;
}

}  // namespace vboard
