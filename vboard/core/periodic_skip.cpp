#include "periodic_skip.h"

#include <algorithm>

namespace vboard {

void PeriodicSkip::take(Arrival& a, std::uint64_t outputs) const {
    a.time = clock_.now();
    const Picos next = scheduler_.next_due();
    a.to_next_event = next == kNever ? kNever : next - a.time;
    a.cycles = clock_.cycles();
    a.instructions = clock_.instructions();
    a.cycle_period = clock_.period();
    a.registers = registers_;
    a.queue = scheduler_.queue();
    a.fired = scheduler_.events_fired();
    a.log = log_.mark();
    a.diagnostics = diagnostics_.all().size();
    a.outputs = outputs;
    a.horizon = horizon_;
}

std::optional<Period> PeriodicSkip::period_between(const Arrival& then, const Arrival& now,
                                                   Picos& untouched) const {
    const Period period{now.time - then.time, now.cycles - then.cycles};
    if (now.to_next_event != then.to_next_event || period.cycles == 0 ||
        now.cycle_period != then.cycle_period || period.time != period.cycles * now.cycle_period ||
        now.registers != then.registers || now.diagnostics != then.diagnostics ||
        now.outputs != then.outputs || !log_.repeats_since(then.log))
        return std::nullopt;
    const auto queue_untouched = scheduler_.queue_repeats(then.queue, period.time, parts_);
    if (!queue_untouched)
        return std::nullopt;
    untouched = *queue_untouched;
    return period;
}

bool PeriodicSkip::parts_repeat(const Period& period) const {
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        if (!parts_[i]->repeats(snapshot_[i], period))
            return false;
    }
    return true;
}

bool PeriodicSkip::accessed_blocks_answer(const Arrival& then) const {
    if (!log_.recording())
        return log_.total() == then.log.total;  // which blocks, unknown: only without accesses
    const auto& records = log_.records();
    for (std::size_t i = then.log.records == 0 ? 0 : then.log.records - 1; i < records.size();
         ++i) {
        if (records[i].watch)
            continue;
        const BusAttachment* a = bus_.find(records[i].address);
        const Stateful* part = a ? a->device->state_part() : nullptr;
        if (std::find(parts_.begin(), parts_.end(), part) == parts_.end())
            return false;
    }
    return true;
}

std::optional<SkippedPeriods> PeriodicSkip::look(Picos until, std::uint64_t outputs) {
    const std::uint64_t n = arrivals_++;
    Arrival& now = arrival(n);
    take(now, outputs);
    horizon_ = 0;  // what the run loop looks at from here on belongs to the next period
    // The latest arrival that this one repeats, the cheap checks told.
    std::optional<Period> period;
    std::uint64_t then = n;
    Picos untouched = kNever;
    Picos reach = now.horizon;
    while (then > 0 && n - then + 1 < kArrivals && !period) {
        --then;
        period = period_between(arrival(then), now, untouched);
        if (!period)
            reach = std::max(reach, arrival(then).horizon);
    }
    if (snapshot_at_ + kArrivals <= n)
        snapshot_.clear();
    if (period) {
        next_pass_over_ = 1;
    } else if (n >= kArrivals) {
        pass_over_ = next_pass_over_;
        next_pass_over_ = std::min(2 * next_pass_over_, kMaxPassOver);
    }
    // The periods that would repeat this one: everything that is not part of them lies beyond
    // all that they look at.
    std::uint64_t count = 0;
    if (period) {
        const Picos bound = std::min(untouched, until);
        if (bound != kNever && bound > reach)
            count = (bound - reach - 1) / period->time;
    }
    std::optional<SkippedPeriods> skipped;
    if (count == 0) {
        return skipped;
    }
    if (!snapshot_.empty() && snapshot_at_ == then) {
        if (accessed_blocks_answer(arrival(then)) && parts_repeat(*period)) {
            skipped = skip(arrival(then), now, *period, count);
            next_wait_ = 1;
            arrivals_ = 1;
            take(arrival(0), outputs);
        } else {
            wait_ = next_wait_;
            next_wait_ = std::min(2 * next_wait_, kMaxWait);
        }
        snapshot_.clear();
    } else if (!snapshot_.empty() && snapshot_at_ > then) {
        // Taken within this period: its own period ends later.
    } else if (wait_ != 0) {
        --wait_;
    } else if (count > 1) {
        // One period on, `count - 1` would still be left to skip.
        snapshot_.clear();
        snapshot_.reserve(parts_.size());
        for (const Stateful* part : parts_)
            snapshot_.push_back(part->save_state());
        snapshot_at_ = n;
    }
    return skipped;
}

SkippedPeriods PeriodicSkip::skip(const Arrival& then, const Arrival& now, const Period& period,
                                  std::uint64_t count) {
    const SkippedPeriods skipped{period, now.instructions - then.instructions,
                                 now.log.total - then.log.total, count};
    clock_.advance(count * period.cycles);
    clock_.count_instructions(count * skipped.instructions);
    scheduler_.repeat_queue(then.queue, count, now.fired - then.fired);
    log_.repeat_since(then.log, period, count);
    for (std::size_t i = 0; i < parts_.size(); ++i)
        parts_[i]->repeat(snapshot_[i], count);
    return skipped;
}

}  // namespace vboard
