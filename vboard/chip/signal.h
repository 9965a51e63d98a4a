#pragma once

#include <string>
#include <vector>

#include "core/stateful.h"
#include "core/time.h"

namespace vboard {

class Signal;

// Told of every change of a signal it watches, at the exact simulated time.
class SignalWatcher {
  public:
    virtual void on_signal(const Signal& signal, bool level, Picos at) = 0;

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

    void watch(SignalWatcher& watcher) { watchers_.push_back(&watcher); }

    // It repeats at the same level, unchanged or last changed one period later.
    bool repeats(const std::any& earlier, const Period& period) const override {
        const SignalState& e = state_in(earlier);
        return state_.level == e.level && (state_.last_change == e.last_change ||
                                           state_.last_change == e.last_change + period.time);
    }
    void repeat(const std::any& earlier, std::uint64_t count) override {
        state_.last_change += count * (state_.last_change - state_in(earlier).last_change);
    }

  private:
    std::string name_;
    std::vector<SignalWatcher*> watchers_;  // wiring, not state
};

}  // namespace vboard
