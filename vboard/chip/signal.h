#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "core/stateful.h"
#include "core/time.h"

namespace vboard {

class Signal;

// One change of a line: its level from `at` on.
struct LineEdge {
    Picos at = 0;
    bool level = false;

    bool operator==(const LineEdge&) const = default;
};

// Told of every change of a signal it watches, with its exact simulated time. A transmitter
// may hand a line a whole frame at once (chip/frame_driver.h): then a watcher is told of an
// edge when time has caught up with it, before anything that could tell the difference (an
// event due at or after it, an access to a register block), unless it needs each edge at its
// own time.
class SignalWatcher {
  public:
    virtual void on_signal(const Signal& signal, bool level, Picos at) = 0;
    // Several changes at once, in time order, each a change from the one before (the signal's
    // own level is already the last one's): as a watcher that is the signal's only one takes
    // the edges of a frame that reach the line together. The default takes each in turn.
    virtual void on_edges(const Signal& signal, std::span<const LineEdge> edges) {
        for (const LineEdge& e : edges)
            on_signal(signal, e.level, e.at);
    }
    // Whether it must be told of each change of `signal` as it happens: true unless it can
    // take an edge late, with its time, and act on it as it would have then. A watcher that
    // passes changes on to other signals answers for their watchers.
    virtual bool needs_each_edge(const Signal& signal) const {
        (void)signal;
        return true;
    }
    // Whether it keeps nothing of the changes it is told of but what the board's snapshot parts
    // keep (its state is one of them, or it only passes them on), so that a jump over repeating
    // periods in which the line changed (core/periodic_skip.h) leaves it as running them would.
    // A watcher that records the changes answers false, and no such jump is made.
    virtual bool follows_repeats() const { return false; }

  protected:
    ~SignalWatcher() = default;
};

struct SignalState {
    bool level = false;
    Picos last_change = 0;

    bool operator==(const SignalState&) const = default;
};

// A digital wire: a pin, or a line between the board and the host. Whoever
// drives it sets its level; watchers (a receiver, the PWT, a waveform recorder)
// are told of each change in the order they started watching.
class Signal final : public StatefulAs<SignalState> {
  public:
    Signal(std::string name, bool initial_level) : name_(std::move(name)) {
        state_.level = initial_level;
    }

    const std::string& name() const { return name_; }
    bool level() const { return state_.level; }
    Picos last_change() const { return state_.last_change; }

    // A level equal to the present one changes nothing and tells no one.
    void set(bool level, Picos at) {
        if (level == state_.level)
            return;
        state_.level = level;
        state_.last_change = at;
        for (SignalWatcher* w : watchers_)
            w->on_signal(*this, level, at);
    }

    // Changes in time order, as set() of each in turn makes them. A watcher that is the
    // signal's only one takes them at once (SignalWatcher::on_edges); several watchers are told
    // of each change in turn, in the order of set().
    void set_edges(std::span<const LineEdge> edges) {
        if (watchers_.size() != 1 || !each_a_change(edges)) {
            for (const LineEdge& e : edges)
                set(e.level, e.at);
            return;
        }
        state_.level = edges.back().level;
        state_.last_change = edges.back().at;
        watchers_.front()->on_edges(*this, edges);
    }

    void watch(SignalWatcher& watcher) { watchers_.push_back(&watcher); }

    bool needs_each_edge() const {
        for (const SignalWatcher* w : watchers_) {
            if (w->needs_each_edge(*this))
                return true;
        }
        return false;
    }

    // It repeats at the same level, unchanged or last changed one period later, and then only
    // when each watcher follows the jump.
    bool repeats(const std::any& earlier, const Period& period) const override {
        const SignalState& e = state_in(earlier);
        if (state_.level != e.level || !time_repeats(state_.last_change, e.last_change, period))
            return false;
        return state_.last_change == e.last_change ||
               std::all_of(watchers_.begin(), watchers_.end(),
                           [](const SignalWatcher* w) { return w->follows_repeats(); });
    }
    void repeat(const std::any& earlier, const Period&, std::uint64_t count) override {
        repeat_time(state_.last_change, state_in(earlier).last_change, count);
    }

  private:
    // Not empty, and each edge changes the level of the one before it.
    bool each_a_change(std::span<const LineEdge> edges) const {
        bool level = state_.level;
        for (const LineEdge& e : edges) {
            if (e.level == level)
                return false;
            level = e.level;
        }
        return !edges.empty();
    }

    std::string name_;
    std::vector<SignalWatcher*> watchers_;  // wiring, not state
};

}  // namespace vboard
