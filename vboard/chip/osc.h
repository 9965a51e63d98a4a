#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "chip/peripheral.h"
#include "core/notifier.h"
#include "core/stateful.h"

namespace vboard {

struct OscState {
    std::array<std::uint32_t, 1> regs{};  // OSC_CR as written (OSCINIT kept apart)
    bool running = false;                 // OSC_CR_OSCINIT: the crystal oscillator has started

    bool operator==(const OscState&) const = default;
};

// The crystal oscillator of the board's 8 MHz crystal. With OSCEN and OSCOS
// (oscillator, not an external clock on EXTAL) it starts after kStartupTime
// and then sets OSCINIT. A change of OSCOS, RANGE or HGO while enabled starts
// it anew. The board has no clock source on EXTAL, so OSCOS = 0 gives no
// external reference.
class Osc : public PeripheralWith<OscState> {
  public:
    static constexpr std::uint8_t kOscinit = 0x01;
    static constexpr std::uint8_t kHgo = 0x02;
    static constexpr std::uint8_t kRange = 0x04;
    static constexpr std::uint8_t kOscos = 0x10;
    static constexpr std::uint8_t kOscsten = 0x20;
    static constexpr std::uint8_t kOscen = 0x80;

    enum Index : unsigned { kCr };
    static constexpr Register kRegisters[] = {
        {"CR", 0x00, 1, RegisterAccess::Plain, 0, kOscen | kOscsten | kOscos | kRange | kHgo},
    };

    static constexpr std::uint64_t kCrystalHz = 8'000'000;
    static constexpr Picos kStartupTime = 500 * kPicosPerMicro;

    Osc(Scheduler& scheduler, Diagnostics& diagnostics);

    void reset() override;
    // Registers and settings only, no times: it repeats when they are unchanged.
    bool repeats(const std::any& earlier, const Period&) const override {
        return unchanged_since(earlier);
    }

    // OSCINIT: the external reference OSCERCLK is running.
    bool running() const { return state_.running; }
    // RANGE: the crystal is in the high-frequency range (reference divided by 32 in the ICS).
    bool high_range() const { return (state_.regs[kCr] & kRange) != 0; }

    // Told when running() or high_range() change.
    void on_change(std::function<void()> watcher) { changed_.watch(std::move(watcher)); }

  private:
    std::span<std::uint32_t> values() override { return state_.regs; }
    std::uint32_t value_of(unsigned index) const override;
    void write_register(unsigned index, std::uint32_t value, std::uint32_t lanes) override;
    void changed() { changed_.notify(); }

    void started();

    Scheduler& scheduler_;
    Timer startup_{scheduler_, [this](Picos) { started(); }};
    Notifier<> changed_;
};

}  // namespace vboard
