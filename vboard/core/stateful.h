#pragma once

#include <algorithm>
#include <any>
#include <cstdint>
#include <vector>

#include "time.h"

namespace vboard {

// How much later a board that repeats itself is, one period on: in time and in core cycles.
struct Period {
    Picos time = 0;
    std::uint64_t cycles = 0;
};

// A time in a part's state over a period that repeats: it repeats when unchanged or moved by
// exactly the period (it is set anew each period), and `count` more periods move it as often.
inline bool time_repeats(Picos now, Picos earlier, const Period& period) {
    return now == earlier || now == earlier + period.time;
}
inline void repeat_time(Picos& now, Picos earlier, std::uint64_t count) {
    now += count * (now - earlier);
}
// What a record that only grows took in over a period, from `from` on, taken in `count` more
// times: the j-th copy of each item passed to `move(item, j)` to be moved j periods later.
template <class T, class Move>
void repeat_appended(std::vector<T>& items, std::size_t from, std::uint64_t count, Move move) {
    const std::vector<T> added(items.begin() + static_cast<std::ptrdiff_t>(from), items.end());
    const std::size_t needed = items.size() + count * added.size();
    // Room for all at once, and as much again for what follows (untouched, it costs nothing):
    // room for exactly these would be copied whole at the next item.
    if (items.capacity() < needed)
        items.reserve(2 * std::max(needed, items.capacity()));
    // Each period's items copied whole, then moved.
    for (std::uint64_t j = 1; j <= count; ++j) {
        const std::size_t at = items.size();
        items.insert(items.end(), added.begin(), added.end());
        for (std::size_t k = at; k < items.size(); ++k)
            move(items[k], j);
    }
}

// Anything whose state belongs to a board snapshot. A snapshot is restored into
// the same board it was taken from, so pointers between parts stay valid.
//
// A part also says whether it repeats itself, for the jump over periods that repeat (the run
// loop, core/periodic_skip.h): `repeats` is asked with the part's save_state() of one period
// ago, and is true when the part is now as it was then, only moved `period` later: every
// time and count in it moved by exactly what one period moves it, everything else the same,
// so that, given what it was given then, each as much later, it does exactly what it did
// since. Then `repeat` leaves it as `count` more such periods would. A part that cannot say
// so answers false (the default), and nothing is skipped.
class Stateful {
  public:
    virtual std::any save_state() const = 0;
    virtual void restore_state(const std::any& state) = 0;
    virtual bool repeats(const std::any& /*earlier*/, const Period& /*period*/) const {
        return false;
    }
    virtual void repeat(const std::any& /*earlier*/, const Period& /*period*/,
                        std::uint64_t /*count*/) {}

  protected:
    ~Stateful() = default;
};

// The usual way to be Stateful: keep every mutable field in one copyable struct.
template <class State>
class StatefulAs : public Stateful {
  public:
    std::any save_state() const override { return state_; }
    void restore_state(const std::any& state) override {
        state_ = std::any_cast<const State&>(state);
    }

  protected:
    ~StatefulAs() = default;
    static const State& state_in(const std::any& saved) {
        return std::any_cast<const State&>(saved);
    }
    // For `repeats` of a part whose state holds no time and that answers the same whenever
    // asked (what it schedules, it schedules from the present): it repeats when unchanged.
    bool unchanged_since(const std::any& earlier) const { return state_ == state_in(earlier); }
    State state_{};
};

}  // namespace vboard
