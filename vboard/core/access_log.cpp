#include "access_log.h"

#include <fmt/format.h>

#include <algorithm>

namespace vboard {

void AccessLog::record(const AccessRecord& record) {
    ++state_.total;
    if (recording_) {
        auto& records = state_.records;
        const bool repeat =
            !record.write && !records.empty() && !records.back().write &&
            records.back().pc == record.pc && records.back().address == record.address &&
            records.back().size == record.size && records.back().value == record.value &&
            records.back().watch == record.watch;
        if (repeat) {
            ++records.back().count;
        } else {
            records.push_back(record);
        }
    }
    if (observers_.empty()) {
        return;
    }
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
