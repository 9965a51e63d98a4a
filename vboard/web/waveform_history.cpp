#include "web/waveform_history.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vboard {

namespace {

using Point = WaveformHistory::Point;

// Turns a line's changes, in time order, into a view's points: one change a column, or a
// busy stretch and the level after it.
class Columns {
  public:
    Columns(std::vector<Point>& out, Picos from, Picos to, unsigned columns)
        : out_(out), from_(from), to_(to), width_(static_cast<double>(to - from) / columns) {}

    std::int64_t column_of(Picos t) const {
        return static_cast<std::int64_t>(static_cast<double>(t - from_) / width_);
    }
    Picos column_start(std::int64_t c) const {
        return std::min(to_,
                        from_ + static_cast<Picos>(std::ceil(static_cast<double>(c) * width_)));
    }
    double width() const { return width_; }

    void change(Picos t, std::uint8_t level) {
        const std::int64_t c = column_of(t);
        if (c == column_) {
            if (!busy_) {
                out_.back() = {column_start(c), WaveformHistory::kBusy};
                busy_ = true;
            }
            level_ = level;
            return;
        }
        close();
        out_.push_back({t, level});
        column_ = c;
        level_ = level;
    }
    // Changes throughout [a, b], the level `level` after them.
    void busy(Picos a, Picos b, std::uint8_t level) {
        const std::int64_t c = column_of(a);
        if (c != column_) {
            close();
            out_.push_back({column_start(c), WaveformHistory::kBusy});
        } else if (!busy_) {
            out_.back() = {column_start(c), WaveformHistory::kBusy};
        }
        busy_ = true;
        column_ = column_of(b);
        level_ = level;
    }
    void close() {
        if (busy_)
            out_.push_back({column_start(column_ + 1), level_});
        busy_ = false;
    }

  private:
    std::vector<Point>& out_;
    Picos from_;
    Picos to_;
    double width_;
    std::int64_t column_ = -1;
    bool busy_ = false;
    std::uint8_t level_ = 0;
};

}  // namespace

WaveformHistory::WaveformHistory(Machine& machine, std::span<Signal* const> signals) {
    for (Signal* s : signals) {
        lines_.push_back({s, s->name(), s->level(), {}});
        s->watch(*this);
    }
    machine.add_state(*this);
}

Picos WaveformHistory::kept_from() const {
    Picos from = 0;
    for (const Line& line : lines_) {
        if (line.dropped > 0 && !line.items.empty())
            from = std::max(from, line.items.front().first());
    }
    return from;
}

void WaveformHistory::on_signal(const Signal& signal, bool, Picos at) {
    for (Line& line : lines_) {
        if (line.signal != &signal)
            continue;
        if (line.items.empty() || line.items.back().count != 1 || line.items.back().period != 0)
            line.items.push_back({{}, 0, 1, line.changes()});
        line.items.back().times.push_back(at);
        if (++line.kept > kMaxChanges)
            drop_oldest(line);
    }
}

void WaveformHistory::drop_oldest(Line& line) {
    while (line.kept > kMaxChanges / 2) {
        Item& front = line.items.front();
        const std::size_t excess = line.kept - kMaxChanges / 2;
        if (front.count == 1 && front.times.size() > excess) {
            front.times.erase(front.times.begin(),
                              front.times.begin() + static_cast<std::ptrdiff_t>(excess));
            front.before += excess;
            line.dropped += excess;
            line.kept -= excess;
            return;
        }
        line.dropped += front.changes();
        line.kept -= front.times.size();
        line.items.erase(line.items.begin());
    }
}

std::any WaveformHistory::save_state() const {
    std::vector<std::uint64_t> changes;
    for (const Line& line : lines_)
        changes.push_back(line.changes());
    return changes;
}

void WaveformHistory::restore_state(const std::any& state) {
    const auto& changes = std::any_cast<const std::vector<std::uint64_t>&>(state);
    for (std::size_t k = 0; k < lines_.size(); ++k)
        truncate(lines_[k], changes.at(k));
}

void WaveformHistory::truncate(Line& line, std::uint64_t changes) {
    while (!line.items.empty() && line.changes() > changes) {
        Item& last = line.items.back();
        if (last.before >= changes) {
            line.items.pop_back();
            continue;
        }
        const std::uint64_t keep = changes - last.before;
        if (last.count == 1) {
            last.times.resize(keep);
        } else {
            // Whole copies stay; a copy cut short becomes a run of its own.
            const std::uint64_t whole = keep / last.times.size();
            const std::uint64_t rest = keep % last.times.size();
            std::vector<Picos> part(last.times.begin(),
                                    last.times.begin() + static_cast<std::ptrdiff_t>(rest));
            for (Picos& t : part)
                t += whole * last.period;
            const std::uint64_t before = last.before + whole * last.times.size();
            if (whole == 0)
                line.items.pop_back();
            else
                last.count = whole;
            if (!part.empty())
                line.items.push_back({std::move(part), 0, 1, before});
        }
    }
    // What is kept, counted again.
    line.kept = 0;
    for (const Item& item : line.items)
        line.kept += item.times.size();
    if (line.items.empty())
        line.dropped = std::min(line.dropped, changes);
}

std::vector<Picos> WaveformHistory::last_changes(const Line& line, std::uint64_t n) {
    std::vector<Picos> times;
    for (auto item = line.items.rbegin(); item != line.items.rend() && times.size() < n; ++item) {
        for (std::uint64_t j = item->count; j-- > 0 && times.size() < n;) {
            for (auto t = item->times.rbegin(); t != item->times.rend() && times.size() < n; ++t)
                times.push_back(*t + j * item->period);
        }
    }
    std::reverse(times.begin(), times.end());
    return times;
}

void WaveformHistory::repeat(const std::any& earlier, const Period& period, std::uint64_t count) {
    const auto& then = std::any_cast<const std::vector<std::uint64_t>&>(earlier);
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        Line& line = lines_[k];
        const std::uint64_t now = line.changes();
        if (now <= then.at(k) || count == 0)
            continue;
        std::vector<Picos> times = last_changes(line, now - then[k]);
        if (times.size() != now - then[k])
            continue;  // older than what is kept
        for (Picos& t : times)
            t += period.time;
        Item& last = line.items.back();
        if (last.count > 1 && last.period == period.time && last.times.size() == times.size() &&
            last.times.front() + last.count * period.time == times.front()) {
            last.count += count;
            continue;
        }
        line.kept += times.size();
        line.items.push_back({std::move(times), period.time, count, now});
        if (line.kept > kMaxChanges)
            drop_oldest(line);
    }
}

std::optional<std::pair<Picos, Picos>> WaveformHistory::first_low(std::size_t index) const {
    const Line& line = lines_.at(index);
    if (line.dropped > 0)
        return std::nullopt;
    // The first change to low is the first change of a line idle high, else the second.
    const std::uint64_t fall = line.initial ? 0 : 1;
    std::vector<Picos> found;
    for (const Item& item : line.items) {
        for (std::uint64_t j = 0; j < item.count && found.size() < fall + 2; ++j) {
            for (std::size_t t = 0; t < item.times.size() && found.size() < fall + 2; ++t)
                found.push_back(item.times[t] + j * item.period);
        }
        if (found.size() >= fall + 2)
            return std::pair{found[fall], found[fall + 1]};
    }
    return std::nullopt;
}

std::vector<Point> WaveformHistory::view(std::size_t index, Picos from, Picos to,
                                         unsigned columns) const {
    if (to <= from || columns == 0)
        throw std::invalid_argument("a view needs a stretch of time and columns");
    const Line& line = lines_.at(index);
    const auto level_after = [&](std::uint64_t change) -> std::uint8_t {
        return line.initial ^ ((change + 1) & 1);
    };
    // The changes before t.
    const auto before = [&](Picos t) -> std::uint64_t {
        const auto item = std::lower_bound(line.items.begin(), line.items.end(), t,
                                           [](const Item& i, Picos at) { return i.last() < at; });
        if (item == line.items.end())
            return line.changes();
        std::uint64_t whole = 0;
        if (item->count > 1 && t > item->times.back())
            whole = std::min(item->count, (t - item->times.back() - 1) / item->period + 1);
        if (whole == item->count)
            return item->before + item->changes();
        const Picos in_copy = t - std::min(t, whole * item->period);
        const auto k =
            std::lower_bound(item->times.begin(), item->times.end(), in_copy) - item->times.begin();
        return item->before + whole * item->times.size() + static_cast<std::uint64_t>(k);
    };

    std::vector<Point> out;
    const std::uint64_t at_from = before(from);
    out.push_back({from, static_cast<std::uint8_t>(line.initial ^ (at_from & 1))});
    Columns cols(out, from, to, columns);
    auto item = std::lower_bound(line.items.begin(), line.items.end(), from,
                                 [](const Item& i, Picos at) { return i.last() < at; });
    for (; item != line.items.end() && item->first() < to; ++item) {
        const std::vector<Picos>& times = item->times;
        if (item->count == 1) {
            auto t = std::lower_bound(times.begin(), times.end(), from);
            while (t != times.end() && *t < to) {
                const auto g = item->before + static_cast<std::uint64_t>(t - times.begin());
                cols.change(*t, level_after(g));
                // The rest of the column's changes at once: the last one's level.
                const Picos next_column = cols.column_start(cols.column_of(*t) + 1);
                const auto next =
                    std::lower_bound(t + 1, times.end(), std::max(next_column, *t + 1));
                const auto in_column = std::min(next, std::lower_bound(t + 1, times.end(), to));
                if (in_column - t > 1) {
                    const auto last = in_column - 1;
                    cols.change(*last, level_after(item->before + static_cast<std::uint64_t>(
                                                                      last - times.begin())));
                }
                t = in_column;
            }
        } else if (static_cast<double>(item->period) < cols.width()) {
            const Picos a = std::max(from, item->first());
            const Picos b = std::min(to - 1, item->last());
            cols.busy(a, b, static_cast<std::uint8_t>(line.initial ^ (before(b + 1) & 1)));
        } else {
            const std::uint64_t m = times.size();
            std::uint64_t j = from > times.back() ? (from - times.back()) / item->period : 0;
            for (; j < item->count && times.front() + j * item->period < to; ++j) {
                for (std::uint64_t k = 0; k < m; ++k) {
                    const Picos t = times[k] + j * item->period;
                    if (t >= from && t < to)
                        cols.change(t, level_after(item->before + j * m + k));
                }
            }
        }
    }
    cols.close();
    return out;
}

}  // namespace vboard
