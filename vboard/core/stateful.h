#pragma once

#include <any>

namespace vboard {

// Anything whose state belongs to a board snapshot. A snapshot is restored into
// the same board it was taken from, so pointers between parts stay valid.
class Stateful {
  public:
    virtual std::any save_state() const = 0;
    virtual void restore_state(const std::any& state) = 0;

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
    State state_{};
};

}  // namespace vboard
