/*
 * Keeps the pending timer events in a binary heap ordered by due time, then by sequence number,
 * and fires those that have come due. A Timer is a handle: its id indexes both timers_ and
 * state_.slot, and the slot says where its single event sits in the heap, or kNotPending. Each
 * move within the heap must update the slot too, which is why moves go through place. Events refer
 * to timers by id, so a saved queue can be restored, compared with a later one, or advanced by
 * whole periods.
 */
#include "scheduler.h"

#include <algorithm>

namespace vboard {

// ---- Timer -------------------------------------------------------------------

Timer::Timer(Scheduler& scheduler, Callback callback, const Stateful* owner)
    : scheduler_(scheduler),
      id_(scheduler.add(*this)),
      callback_(std::move(callback)),
      owner_(owner) {}

Timer::~Timer() {
    scheduler_.remove(id_);
}

void Timer::schedule(Picos at) {
    scheduler_.schedule(id_, at, owner_ != nullptr);
}

void Timer::cancel() {
    scheduler_.cancel(id_);
}

bool Timer::scheduled() const {
    return scheduler_.pending(id_);
}

// ---- Scheduler ---------------------------------------------------------------

namespace {
bool precedes(const SchedulerEvent& x, const SchedulerEvent& y) {
    // The sequence number breaks ties, so events due at the same time fire in the order they were
    // scheduled.
    return x.due < y.due || (x.due == y.due && x.seq < y.seq);
}
}  // namespace

std::uint32_t Scheduler::add(Timer& timer) {
    timers_.push_back(&timer);
    state_.slot.push_back(kNotPending);
    return static_cast<std::uint32_t>(timers_.size() - 1);
}

void Scheduler::remove(std::uint32_t id) {
    cancel(id);
    // The entry is emptied, not erased, since erasing would shift the ids of later timers.
    timers_[id] = nullptr;
}

void Scheduler::restore_state(const std::any& state) {
    StatefulAs<SchedulerState>::restore_state(state);
    // The cached unowned_from_ described the queue just replaced. Timers added since the save have
    // no slot in it and start as not pending.
    unowned_from_stale_ = true;
    state_.slot.resize(timers_.size(), kNotPending);
    deferred_due_ = 0;  // the works say again what they hold at the next settle
}

std::optional<Picos> Scheduler::queue_repeats(const SchedulerState& earlier, Picos period,
                                              const std::vector<Stateful*>& parts) const {
    // Equal sizes, together with every current timer being pending in the earlier queue, mean that
    // both hold the same timers, as a timer has at most one event.
    if (state_.heap.size() != earlier.heap.size())
        return std::nullopt;
    Picos untouched = kNever;
    for (const SchedulerEvent& event : state_.heap) {
        if (event.timer >= earlier.slot.size() || earlier.slot[event.timer] == kNotPending)
            return std::nullopt;
        const SchedulerEvent& then = earlier.heap[earlier.slot[event.timer]];
        // An event either has not been touched since the snapshot, or was scheduled again after
        // it, exactly one period later, by a timer whose owner is among the parts. The result is
        // the earliest untouched due time, kNever if there is none; that event does not move along
        // with the repetition.
        if (event.due == then.due && event.seq == then.seq) {
            untouched = std::min(untouched, event.due);
        } else if (event.due != then.due + period || event.seq < earlier.next_seq ||
                   std::find(parts.begin(), parts.end(), timers_[event.timer]->owner_) ==
                       parts.end()) {
            return std::nullopt;
        }
    }
    return untouched;
}

void Scheduler::repeat_queue(const SchedulerState& earlier, std::uint64_t count,
                             std::uint64_t fired) {
    // Expects a queue that queue_repeats accepted against the same snapshot, as the lookups below
    // are unchecked. Taken before next_seq advances, this is the sequence numbers used per period.
    // With 4 per period and count 3, an event that went from due 100 to 150 moves on to 300 and
    // its number grows by 12.
    const std::uint64_t seqs = state_.next_seq - earlier.next_seq;
    auto& heap = state_.heap;
    for (SchedulerEvent& event : heap) {
        const SchedulerEvent& then = earlier.heap[earlier.slot[event.timer]];
        if (event.due != then.due) {
            event.due += count * (event.due - then.due);
            event.seq += count * seqs;
        }
    }
    state_.next_seq += count * seqs;
    events_fired_ += count * fired;
    unowned_from_stale_ = true;
    // In order is a heap too.
    std::sort(heap.begin(), heap.end(), precedes);
    for (std::size_t at = 0; at < heap.size(); ++at)
        state_.slot[heap[at].timer] = static_cast<std::uint32_t>(at);
}

bool Scheduler::before(std::size_t a, std::size_t b) const {
    return precedes(state_.heap[a], state_.heap[b]);
}

void Scheduler::place(std::size_t at, const SchedulerEvent& event) {
    state_.heap[at] = event;
    state_.slot[event.timer] = static_cast<std::uint32_t>(at);
}

void Scheduler::sift_up(std::size_t at) {
    auto& heap = state_.heap;
    // A copy, because the first place overwrites this position.
    const SchedulerEvent event = heap[at];
    while (at > 0) {
        const std::size_t parent = (at - 1) / 2;
        const SchedulerEvent& p = heap[parent];
        if (p.due < event.due || (p.due == event.due && p.seq < event.seq))
            break;
        place(at, p);
        at = parent;
    }
    place(at, event);
}

void Scheduler::sift_down(std::size_t at) {
    auto& heap = state_.heap;
    const std::size_t n = heap.size();
    for (;;) {
        const std::size_t left = 2 * at + 1;
        if (left >= n)
            return;
        std::size_t child = left;
        if (left + 1 < n && before(left + 1, left))
            child = left + 1;
        if (!before(child, at))
            return;
        const SchedulerEvent event = heap[at];
        place(at, heap[child]);
        place(child, event);
        at = child;
    }
}

void Scheduler::erase_at(std::size_t at) {
    auto& heap = state_.heap;
    state_.slot[heap[at].timer] = kNotPending;
    // If the event leaving is the one that set unowned_from_, the cached bound no longer holds and
    // must be worked out again.
    unowned_from_stale_ = unowned_from_stale_ || heap[at].seq + 1 == unowned_from_;
    const std::size_t last = heap.size() - 1;
    if (at != last) {
        place(at, heap[last]);
        heap.pop_back();
        // The last event may come from another branch, so it can be too late or too early for this
        // position; at most one of the two sifts moves it.
        sift_down(at);
        sift_up(at);
    } else {
        heap.pop_back();
    }
}

void Scheduler::schedule(std::uint32_t id, Picos at, bool owned) {
    const SchedulerEvent event{at, state_.next_seq++, id, owned};
    const std::uint32_t slot = state_.slot[id];
    if (!owned)
        unowned_from_ = event.seq + 1;  // scheduled after every other pending one
    if (slot == kNotPending) {
        state_.heap.push_back(event);
        place(state_.heap.size() - 1, event);
        sift_up(state_.heap.size() - 1);
        return;
    }
    // Moved: a later time (or the same time with a later place in the order) sinks, an
    // earlier one rises.
    place(slot, event);
    sift_down(slot);
    // Sinking may have moved the event, so its position is read again from the slot.
    sift_up(state_.slot[id]);
}

void Scheduler::cancel(std::uint32_t id) {
    const std::uint32_t slot = state_.slot[id];
    if (slot != kNotPending)
        erase_at(slot);
}

// Finds one past the highest sequence number of the unowned pending events: numbers 3 and 7 give
// 8, and 0 means there are none.
std::uint64_t Scheduler::unowned_from_again() const {
    unowned_from_ = 0;
    for (const SchedulerEvent& event : state_.heap) {
        if (!event.owned && event.seq >= unowned_from_)
            unowned_from_ = event.seq + 1;
    }
    unowned_from_stale_ = false;
    return unowned_from_;
}

unsigned Scheduler::run_due() {
    unsigned fired = 0;
    while (!state_.heap.empty() && state_.heap.front().due <= state_.now) {
        if (!deferred_.empty()) {
            // What was put off until this event's time happens first; it may move the event.
            settle_deferred(state_.heap.front().due);
            if (state_.heap.empty() || state_.heap.front().due > state_.now)
                break;
        }
        // Copied and erased before the callback runs, so that the callback can schedule its own
        // timer again. If the new time is not after now, it fires in this same loop.
        const SchedulerEvent event = state_.heap.front();
        erase_at(0);
        ++fired;
        // The callback gets the time the event was due, which may lie before now.
        if (Timer* timer = timers_[event.timer])
            timer->callback_(event.due);
        review_deferred();
    }
    events_fired_ += fired;
    return fired;
}

}  // namespace vboard
