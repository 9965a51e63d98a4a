#include "periodic_skip.h"

#include <algorithm>

namespace vboard {

PeriodicSkip::PeriodicSkip(CoreClock& clock, Scheduler& scheduler, const CpuRegisters& registers,
                           AccessLog& log, const Diagnostics& diagnostics, const Bus& bus,
                           const std::vector<Stateful*>& parts)
    : clock_(clock),
      scheduler_(scheduler),
      registers_(registers),
      log_(log),
      diagnostics_(diagnostics),
      bus_(bus),
      parts_(parts),
      horizons_(kSpan),
      seen_(kSeen),
      slots_(std::size_t{1} << kSlotBits) {}

void PeriodicSkip::take(Arrival& a, Picos to_next_event, std::uint64_t outputs) const {
    a.time = clock_.now();
    a.to_next_event = to_next_event;
    a.cycles = clock_.cycles();
    a.instructions = clock_.instructions();
    a.cycle_period = clock_.period();
    a.registers = registers_;
    a.queue = scheduler_.queue();
    a.fired = scheduler_.events_fired();
    a.log = log_.mark();
    a.diagnostics = diagnostics_.count();
    a.outputs = outputs;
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

Picos PeriodicSkip::reach(std::uint64_t then, std::uint64_t n, Picos bound) const {
    Picos latest = 0;
    for (std::uint64_t k = then + 1; k <= n; ++k)
        latest = std::max(latest, horizons_[k % kSpan].before(bound));
    return latest;
}

bool PeriodicSkip::parts_repeat(const Snapshot& snapshot, const Period& period) const {
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        if (!parts_[i]->repeats(snapshot.parts[i], period))
            return false;
    }
    return true;
}

bool PeriodicSkip::accessed_blocks_answer(const Arrival& then) const {
    const auto answers = [this](std::uint32_t address) {
        const BusAttachment* a = bus_.find(address);
        const Stateful* part = a ? a->device->state_part() : nullptr;
        return std::find(parts_.begin(), parts_.end(), part) != parts_.end();
    };
    if (!log_.recording()) {
        // Which blocks, unknown: every block on the bus must answer.
        if (log_.total() == then.log.total)
            return true;
        return std::all_of(bus_.attachments().begin(), bus_.attachments().end(),
                           [&](const BusAttachment& a) { return answers(a.base); });
    }
    // From the record that was last then (kept: the log repeated since), counted from power-on.
    const auto& records = log_.records();
    const std::uint64_t first = then.log.records == 0 ? 0 : then.log.records - 1;
    if (first < log_.drained())
        return false;
    for (std::size_t i = first - log_.drained(); i < records.size(); ++i) {
        if (!records[i].watch && !answers(records[i].address))
            return false;
    }
    return true;
}

std::optional<SkippedPeriods> PeriodicSkip::again(Seen& seen, std::uint64_t key,
                                                  Picos to_next_event, Picos until,
                                                  std::uint64_t outputs) {
    const std::uint64_t n = arrivals_++;
    horizons_[n % kSpan] = horizon_;
    horizon_ = {};  // what the run loop looks at from here on belongs to the next arrival
    seen.index = n;
    if (!seen.twice) {
        seen.twice = true;
        return std::nullopt;
    }
    if (seen.backoff.pass_over != 0) {
        --seen.backoff.pass_over;
        return std::nullopt;
    }
    take(now_, to_next_event, outputs);
    return look(slots_[key >> (64 - kSlotBits)], seen.backoff, key, n, until);
}

std::optional<SkippedPeriods> PeriodicSkip::look(Slot& slot, Backoff& backoff, std::uint64_t key,
                                                 std::uint64_t n, Picos until) {
    // The earlier arrivals of the key taken whole, the latest first.
    std::array<const Entry*, kDepth> earlier{};
    std::size_t count_earlier = 0;
    for (const Entry& e : slot.entries) {
        if (e.key != key || !live(e.index, n))
            continue;
        std::size_t at = count_earlier++;
        for (; at > 0 && earlier[at - 1]->index < e.index; --at)
            earlier[at] = earlier[at - 1];
        earlier[at] = &e;
    }
    bool repeated = false;      // cheaply, with more than one period to skip
    bool parts_failed = false;  // a snapshot one period ago did not repeat
    for (std::size_t k = 0; k < count_earlier; ++k) {
        const Entry& then = *earlier[k];
        Picos untouched = kNever;
        const auto period = period_between(then.arrival, now_, untouched);
        if (!period)
            continue;
        // The periods that would repeat this one: everything that is not part of them lies
        // beyond all that they look at.
        const Picos bound = std::min(untouched, until);
        const Picos reached = std::max(now_.time, reach(then.index, n, bound));
        const std::uint64_t count =
            bound != kNever && bound > reached ? (bound - reached - 1) / period->time : 0;
        if (count == 0)
            continue;
        repeated = repeated || count > 1;
        Snapshot* snapshot = snapshot_of(then);
        if (snapshot == nullptr)
            continue;
        ++snapshot->compared;
        if (accessed_blocks_answer(then.arrival) && parts_repeat(*snapshot, *period)) {
            const SkippedPeriods skipped = skip(then.arrival, *snapshot, *period, count);
            // The board is at this arrival again, later: it starts what is kept anew.
            forget();
            Entry& into = slot.entries[slot.next];
            slot.next = (slot.next + 1) % kDepth;
            into = Entry{};
            into.key = key;
            into.index = arrivals_++;
            take(into.arrival, now_.to_next_event, now_.outputs);
            horizons_[into.index % kSpan] = {};
            seen_[key & (kSeen - 1)] = {key, into.index, scheduler_.next_seq(), true, {}};
            return skipped;
        }
        parts_failed = true;
    }
    // Nothing to compare with, though an arrival of the key was taken before: other keys took
    // its place, too many to keep, and this one fares as one that failed.
    const bool failed = count_earlier != 0 || backoff.taken;
    if (failed && !repeated && !parts_failed) {
        backoff.pass_over = backoff.next_pass_over;
        backoff.next_pass_over =
            static_cast<std::uint8_t>(std::min(2U * backoff.next_pass_over, kMaxPassOver));
    } else if (repeated) {
        backoff.next_pass_over = 1;
    }
    unsigned snapshot = kSnapshots;
    if (parts_failed) {
        backoff.wait = backoff.next_wait;
        backoff.next_wait = static_cast<std::uint8_t>(std::min(2U * backoff.next_wait, kMaxWait));
    } else if (repeated && backoff.wait != 0) {
        --backoff.wait;
    } else if (repeated) {
        // One period on, more than one would still be left to skip.
        snapshot = free_snapshot(n);
    }
    if (snapshot != kSnapshots) {
        Snapshot& s = snapshots_[snapshot];
        s.index = n;
        s.compared = 0;
        s.parts.clear();
        s.parts.reserve(parts_.size());
        for (const Stateful* part : parts_)
            s.parts.push_back(part->save_state());
    }
    Entry& into = slot.entries[slot.next];
    slot.next = (slot.next + 1) % kDepth;
    into.key = key;
    into.index = n;
    std::swap(into.arrival, now_);
    into.snapshot = snapshot;
    backoff.taken = true;
    return std::nullopt;
}

unsigned PeriodicSkip::free_snapshot(std::uint64_t n) const {
    for (unsigned k = 0; k < kSnapshots; ++k) {
        const Snapshot& s = snapshots_[k];
        if (s.index == kNone || s.index < oldest_ || n - s.index >= kSpan ||
            s.compared >= kComparisons)
            return k;
    }
    return kSnapshots;
}

SkippedPeriods PeriodicSkip::skip(const Arrival& then, const Snapshot& snapshot,
                                  const Period& period, std::uint64_t count) {
    const SkippedPeriods skipped{period, now_.instructions - then.instructions,
                                 now_.log.total - then.log.total, count};
    clock_.advance(count * period.cycles);
    clock_.count_instructions(count * skipped.instructions);
    scheduler_.repeat_queue(then.queue, count, now_.fired - then.fired);
    log_.repeat_since(then.log, period, count);
    for (std::size_t i = 0; i < parts_.size(); ++i)
        parts_[i]->repeat(snapshot.parts[i], period, count);
    return skipped;
}

}  // namespace vboard
