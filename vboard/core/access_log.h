#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stateful.h"
#include "time.h"

namespace vboard {

// One access outside flash and SRAM (a register), or to a watched RAM variable.
// Consecutive identical reads (same PC, address, size and value) are merged into
// one record: `at` and `cycle` are those of the first, `count` says how many.
struct AccessRecord {
    // In this order, 40 bytes: a long run's log is millions of them.
    Picos at = 0;
    std::uint64_t cycle = 0;
    std::uint64_t count = 1;
    std::uint32_t pc = 0;
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    std::uint8_t size = 0;  // bytes: 1, 2 or 4
    bool write = false;
    bool watch = false;  // a watched RAM variable, not a register

    // Equal in everything but `count`.
    bool same_access(const AccessRecord& o) const {
        return at == o.at && cycle == o.cycle && pc == o.pc && address == o.address &&
               size == o.size && write == o.write && watch == o.watch && value == o.value;
    }
};
static_assert(sizeof(AccessRecord) == 40);

// Told of every logged access as it happens, before the instruction that makes
// it completes. `number` counts logged accesses from 1, each merged repeat
// included.
class AccessObserver {
  public:
    virtual void on_access(const AccessRecord& record, std::uint64_t number) = 0;

  protected:
    ~AccessObserver() = default;
};

struct AccessLogState {
    std::vector<AccessRecord> records;
    std::uint64_t total = 0;
    std::uint64_t drained = 0;  // records handed out by drain() before `records`
};

// Where the log stood, so that what is logged after it can be logged again (the jump over
// repeating periods).
struct AccessLogMark {
    std::size_t records = 0;  // counted from power-on, the drained ones included
    std::uint64_t total = 0;
    std::uint64_t last_count = 0;  // of the last record then
};

struct AccessWatch {
    std::uint32_t address;
    std::uint32_t size;
    std::string name;
};

// The register-access log of the board, and the RAM watches that add accesses
// to chosen variables to it.
class AccessLog : public StatefulAs<AccessLogState> {
  public:
    void record(const AccessRecord& record) {
        ++state_.total;
        if (recording_) {
            auto& records = state_.records;
            if (!records.empty() && merges(records.back(), record))
                ++records.back().count;
            else
                records.push_back(record);
        }
        if (!observers_.empty())
            notify(record);
    }

    // The records kept: those since the last drain().
    const std::vector<AccessRecord>& records() const { return state_.records; }
    // Hands every record kept but the last (a read may still merge into it) to `take`, in
    // order, and keeps them no more: a log written out as it goes stays small. A mark taken
    // before no longer repeats unless its last record is still kept.
    template <class Take>
    void drain(Take take) {
        auto& records = state_.records;
        if (records.size() < 2)
            return;
        for (std::size_t i = 0; i + 1 < records.size(); ++i)
            take(records[i]);
        state_.drained += records.size() - 1;
        records.erase(records.begin(), records.end() - 1);
    }
    std::uint64_t drained() const { return state_.drained; }
    // Accesses logged since power-on, each merged repeat counted; clear() keeps it,
    // so access numbers stay valid.
    std::uint64_t total() const { return state_.total; }
    void clear() { state_.records.clear(); }

    // Recording may be switched off for long runs; observers are still told.
    void set_recording(bool on) { recording_ = on; }
    bool recording() const { return recording_; }

    // Fast-forward skipped `n` passes of a loop whose one logged access is the
    // last record: they count as repeats of it.
    void add_repeats(std::uint64_t n);

    AccessLogMark mark() const;
    // Whether what was logged since `earlier` can be logged again as it was: nothing was
    // cleared, and an access merges into the last record now as it merged into the last
    // record then.
    bool repeats_since(const AccessLogMark& earlier) const;
    // Logs again `count` times what was logged since `earlier`, the j-th time j periods later.
    void repeat_since(const AccessLogMark& earlier, const Period& period, std::uint64_t count);

    void watch(std::uint32_t address, std::uint32_t size, std::string name);
    // Removes one watch added with that address and size (none: nothing happens).
    void unwatch(std::uint32_t address, std::uint32_t size);
    const std::vector<AccessWatch>& watches() const { return watches_; }
    bool has_watches() const { return !watches_.empty(); }
    bool watched(std::uint32_t address, std::uint32_t size) const {
        return address < watch_end_ && address + size > watch_begin_ &&
               overlaps_watch(address, size);
    }

    void add_observer(AccessObserver& observer);
    void remove_observer(AccessObserver& observer);  // also from inside on_access
    bool has_observers() const { return !observers_.empty(); }

  private:
    // A repeated read merges into the record of the one before.
    static bool merges(const AccessRecord& last, const AccessRecord& r) {
        return !r.write && !last.write && last.pc == r.pc && last.address == r.address &&
               last.size == r.size && last.value == r.value && last.watch == r.watch;
    }
    void notify(const AccessRecord& record);
    bool overlaps_watch(std::uint32_t address, std::uint32_t size) const;

    bool recording_ = true;
    std::vector<AccessWatch> watches_;
    std::uint32_t watch_begin_ = 0;
    std::uint32_t watch_end_ = 0;
    std::vector<AccessObserver*> observers_;
    bool notifying_ = false;
    bool removed_ = false;
};

// "t=1250000ps cycle=50 pc=0x000001a4 R4 0x40048014 = 0x00400000 x3 [watch]"
std::string format_access(const AccessRecord& record);

}  // namespace vboard
