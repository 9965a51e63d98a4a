#include "access_log.h"

#include <fmt/format.h>

#include <algorithm>

namespace vboard {

void AccessLog::notify(const AccessRecord& record) {
    notifying_ = true;
    for (std::size_t i = 0; i < observers_.size(); ++i) {
        if (observers_[i]) {
            observers_[i]->on_access(record, state_.total);
        }
    }
    notifying_ = false;
    if (removed_) {
        std::erase(observers_, nullptr);
        removed_ = false;
    }
}

void AccessLog::add_repeats(std::uint64_t n) {
    state_.total += n;
    if (recording_ && !state_.records.empty()) {
        state_.records.back().count += n;
    }
}

AccessLogMark AccessLog::mark() const {
    const auto& records = state_.records;
    return {state_.drained + records.size(), state_.total,
            records.empty() ? 0 : records.back().count};
}

namespace {
// An access merges into one record as into the other.
bool merges_alike(const AccessRecord& a, const AccessRecord& b) {
    return a.write == b.write &&
           (a.write || (a.pc == b.pc && a.address == b.address && a.size == b.size &&
                        a.value == b.value && a.watch == b.watch));
}
}  // namespace

bool AccessLog::repeats_since(const AccessLogMark& earlier) const {
    const auto& records = state_.records;
    const std::uint64_t logged = state_.drained + records.size();
    if (!recording_ || logged == earlier.records)
        return logged == earlier.records &&
               (records.empty() || records.back().count >= earlier.last_count);
    // The record that was last then must still be kept.
    return earlier.records > state_.drained && logged > earlier.records &&
           merges_alike(records[earlier.records - 1 - state_.drained], records.back());
}

void AccessLog::repeat_since(const AccessLogMark& earlier, const Period& period,
                             std::uint64_t count) {
    auto& records = state_.records;
    const std::uint64_t logged = state_.total - earlier.total;
    state_.total += count * logged;
    if (!recording_ || records.empty())
        return;
    const std::size_t from = earlier.records - state_.drained;
    const std::size_t per_period = records.size() - from;
    // What merged into the record that was last then merges into the one that is last before
    // each period's records.
    const std::uint64_t merged = records[from - 1].count - earlier.last_count;
    repeat_appended(records, from, count, [&](AccessRecord& r, std::uint64_t j) {
        r.at += j * period.time;
        r.cycle += j * period.cycles;
    });
    for (std::uint64_t j = 0; j < count; ++j)
        records[from + (j + 1) * per_period - 1].count += merged;
}

void AccessLog::watch(std::uint32_t address, std::uint32_t size, std::string name) {
    if (size == 0) {
        return;
    }
    watches_.push_back({address, size, std::move(name)});
    if (watches_.size() == 1) {
        watch_begin_ = address;
        watch_end_ = address + size;
    } else {
        watch_begin_ = std::min(watch_begin_, address);
        watch_end_ = std::max(watch_end_, address + size);
    }
}

void AccessLog::unwatch(std::uint32_t address, std::uint32_t size) {
    const auto it = std::find_if(watches_.begin(), watches_.end(), [&](const AccessWatch& w) {
        return w.address == address && w.size == size;
    });
    if (it == watches_.end()) {
        return;
    }
    watches_.erase(it);
    watch_begin_ = watch_end_ = 0;
    for (const AccessWatch& w : watches_) {
        const bool first = watch_begin_ == watch_end_;
        watch_begin_ = first ? w.address : std::min(watch_begin_, w.address);
        watch_end_ = first ? w.address + w.size : std::max(watch_end_, w.address + w.size);
    }
}

bool AccessLog::overlaps_watch(std::uint32_t address, std::uint32_t size) const {
    return std::any_of(watches_.begin(), watches_.end(), [&](const AccessWatch& w) {
        return address < w.address + w.size && address + size > w.address;
    });
}

void AccessLog::add_observer(AccessObserver& observer) {
    observers_.push_back(&observer);
}

void AccessLog::remove_observer(AccessObserver& observer) {
    auto it = std::find(observers_.begin(), observers_.end(), &observer);
    if (it == observers_.end()) {
        return;
    }
    if (notifying_) {
        *it = nullptr;
        removed_ = true;
    } else {
        observers_.erase(it);
    }
}

std::string format_access(const AccessRecord& r) {
    std::string s = fmt::format("t={}ps cycle={} pc=0x{:08x} {}{} 0x{:08x} = 0x{:0{}x}", r.at,
                                r.cycle, r.pc, r.write ? 'W' : 'R', unsigned{r.size}, r.address,
                                r.value, unsigned{r.size} * 2);
    if (r.count > 1) {
        s += fmt::format(" x{}", r.count);
    }
    if (r.watch) {
        s += " [watch]";
    }
    return s;
}

}  // namespace vboard
