#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "chip/signal.h"
#include "core/machine.h"
#include "core/stateful.h"

namespace vboard {

// The changes of a few lines since power-on, for the page's logic view, and the view of any
// stretch of them at the resolution it is drawn at.
//
// A jump over repeating periods (core/periodic_skip.h) is kept as one item, the period's
// changes and how often they repeat, so a run that blinks for hours at full speed costs what
// its first period did. The history is a part of the machine's snapshots (what a restore
// takes back, it forgets). Beyond kMaxChanges kept changes of a line, its oldest half goes.
class WaveformHistory final : public SignalWatcher, public Stateful {
  public:
    static constexpr std::size_t kMaxChanges = std::size_t{1} << 22;

    // One point of a view: the line is at `level` from `at` on; kBusy: it changes more than
    // once in each column from `at` to the next point.
    static constexpr std::uint8_t kBusy = 2;
    struct Point {
        Picos at;
        std::uint8_t level;
        bool operator==(const Point&) const = default;
    };

    WaveformHistory(Machine& machine, std::span<Signal* const> signals);
    WaveformHistory(const WaveformHistory&) = delete;
    WaveformHistory& operator=(const WaveformHistory&) = delete;

    std::size_t lines() const { return lines_.size(); }
    const std::string& name(std::size_t line) const { return lines_[line].name; }
    // The first change still kept of any line (0 while none was dropped).
    Picos kept_from() const;

    // Line `line` over [from, to) drawn in `columns` columns: its level at `from`, then its
    // changes, where a column holds more than one change a kBusy point at the column's
    // start and the level after it at its end. At most about two points a column.
    std::vector<Point> view(std::size_t line, Picos from, Picos to, unsigned columns) const;
    // The first low run of `line` (from a falling edge to the rising edge after it), if one
    // is complete.
    std::optional<std::pair<Picos, Picos>> first_low(std::size_t line) const;

    void on_signal(const Signal& signal, bool level, Picos at) override;
    bool needs_each_edge(const Signal&) const override { return false; }
    bool follows_repeats() const override { return true; }

    std::any save_state() const override;
    void restore_state(const std::any& state) override;
    // It only grows: a later period's changes are the earlier one's, one period later.
    bool repeats(const std::any&, const Period&) const override { return true; }
    void repeat(const std::any& earlier, const Period& period, std::uint64_t count) override;

  private:
    // A run of changes: `times` once (period 0, count 1), or `times` (the first period's)
    // repeated `count` times, each `period` later than the one before.
    struct Item {
        std::vector<Picos> times;
        Picos period = 0;
        std::uint64_t count = 1;
        std::uint64_t before = 0;  // the line's changes before this item
        Picos first() const { return times.front(); }
        Picos last() const { return times.back() + (count - 1) * period; }
        std::uint64_t changes() const { return times.size() * count; }
    };
    struct Line {
        const Signal* signal;
        std::string name;
        bool initial;
        std::vector<Item> items;
        std::uint64_t changes() const {
            return items.empty() ? dropped : items.back().before + items.back().changes();
        }
        std::uint64_t dropped = 0;  // changes no longer kept (the level still counts them)
        std::size_t kept = 0;       // the times held in items
    };

    static void truncate(Line& line, std::uint64_t changes);
    static std::vector<Picos> last_changes(const Line& line, std::uint64_t n);
    static void drop_oldest(Line& line);

    std::vector<Line> lines_;
};

}  // namespace vboard
