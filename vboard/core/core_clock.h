#pragma once

#include <cstdint>
#include <functional>

#include "notifier.h"
#include "scheduler.h"
#include "stateful.h"
#include "time.h"

namespace vboard {

// The default core clock until the chip's clock tree sets it: the 40 MHz the
// firmware runs at once its clocks are set up.
inline constexpr std::uint64_t kDefaultCoreHz = 40'000'000;

struct CoreClockState {
    std::uint64_t hz = kDefaultCoreHz;
    Picos period = period_of(kDefaultCoreHz);
    std::uint64_t cycles = 0;        // core cycles since power-on
    std::uint64_t instructions = 0;  // instructions executed since power-on
};

// The core clock: cycles counted on the scheduler's time line. Between
// instructions the scheduler's now() is the start of cycle `cycles()`.
class CoreClock : public StatefulAs<CoreClockState> {
  public:
    explicit CoreClock(Scheduler& scheduler) : scheduler_(scheduler) {}

    std::uint64_t hz() const { return state_.hz; }
    Picos period() const { return state_.period; }
    std::uint64_t cycles() const { return state_.cycles; }
    std::uint64_t instructions() const { return state_.instructions; }
    Picos now() const { return scheduler_.now(); }

    // Time at which cycle `cycle` (not before the current one) starts at the present rate.
    Picos time_of_cycle(std::uint64_t cycle) const {
        return scheduler_.now() + (cycle - state_.cycles) * state_.period;
    }

    void advance(std::uint64_t cycles) {
        state_.cycles += cycles;
        scheduler_.advance_to(scheduler_.now() + cycles * state_.period);
    }
    void count_instructions(std::uint64_t n) { state_.instructions += n; }

    // Whole cycles from now until `t` is reached (at least 1; kNever gives the
    // cycles until the end of time).
    std::uint64_t cycles_until(Picos t) const {
        const Picos now = scheduler_.now();
        return t <= now ? 1 : (t - now - 1) / state_.period + 1;
    }

    void set_hz(std::uint64_t hz) {
        if (hz == 0 || hz == state_.hz) {
            return;
        }
        state_.hz = hz;
        state_.period = period_of(hz);
        rate_changed_.notify();
    }
    // Told after every change of the rate (SysTick reschedules its expiry).
    void on_rate_change(std::function<void()> f) { rate_changed_.watch(std::move(f)); }

  private:
    Scheduler& scheduler_;
    Notifier<> rate_changed_;
};

}  // namespace vboard
