#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "chip/signal.h"
#include "core/scheduler.h"
#include "core/stateful.h"

namespace vboard {

// The nine 8-pin ports PTA to PTI.
enum class Port : unsigned { A, B, C, D, E, F, G, H, I };

// Who drives a pin. The level resolves from the first of: a peripheral
// function that owns the pin, a GPIO output, an external driver, the pull-up;
// otherwise the pin reads low.
struct PinDrive {
    std::optional<bool> function;
    std::optional<bool> gpio;
    std::optional<bool> external;
    bool pullup = false;

    bool operator==(const PinDrive&) const = default;
};

// The chip's 72 pins PTA0 to PTI7 as Signals named "PTA0" ... "PTI7". Each
// change of a pin's level reaches its watchers at the time of the change.
class Pins : public Stateful {
  public:
    static constexpr unsigned kCount = 72;

    explicit Pins(const Scheduler& scheduler);

    static constexpr unsigned index(Port port, unsigned bit) {
        return static_cast<unsigned>(port) * 8 + bit;
    }

    Signal& pin(unsigned index) { return signals_[index]; }
    const Signal& pin(unsigned index) const { return signals_[index]; }
    bool level(unsigned index) const { return signals_[index].level(); }

    // std::nullopt releases the pin from that driver.
    void drive_function(unsigned index, std::optional<bool> level, Picos at);
    void drive_gpio(unsigned index, std::optional<bool> level, Picos at);
    void drive_external(unsigned index, std::optional<bool> level, Picos at);
    void set_pullup(unsigned index, bool on, Picos at);
    // The levels of one driver (a member of PinDrive: function, gpio, external) in turn, at
    // their times: the pin takes them together where that driver is the one it follows.
    using Driver = std::optional<bool> PinDrive::*;
    void drive(unsigned index, Driver driver, std::span<const LineEdge> edges);

    // The chip's reset releases every driver inside the chip; external drivers
    // stay as they are.
    void reset();

    std::any save_state() const override;
    void restore_state(const std::any& state) override;
    // Its drivers unchanged and each pin repeating.
    bool repeats(const std::any& earlier, const Period& period) const override;
    void repeat(const std::any& earlier, const Period& period, std::uint64_t count) override;

  private:
    void resolve(unsigned index, Picos at);

    const Scheduler& scheduler_;
    std::array<PinDrive, kCount> drive_{};
    // Made whole at construction and never resized: stable addresses, which watchers and the
    // board hold.
    std::vector<Signal> signals_;
};

}  // namespace vboard
