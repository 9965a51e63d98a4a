#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "chip/clock_phase.h"
#include "chip/clocks.h"
#include "chip/peripheral.h"
#include "core/notifier.h"
#include "core/stateful.h"

namespace vboard {

struct WdogState {
    std::array<std::uint32_t, 11> regs{};
    Picos reset_at = 0;       // the configuration window after reset opens here
    bool configured = false;  // CS1 has been written since reset
    bool unlocked = false;    // the unlock sequence opened a configuration window
    Picos unlocked_at = 0;
    std::uint16_t first_word = 0;  // first word of an unlock or refresh sequence, 0 none
    ClockPhase counter;            // the watchdog counter's clock since the last refresh

    bool operator==(const WdogState&) const = default;
};

// The watchdog. Enabled at reset (1 kHz LPO clock, time-out 1024 counts). Its
// configuration (CS1, CS2, TOVAL, WIN) is written directly within 128 bus
// clocks of reset, or within 128 bus clocks of the unlock sequence when CS1's
// UPDATE allowed later changes; the write of CS1 ends the window and makes the
// configuration take effect (after the other bytes of the same access). The counter (CNT) counts
// the selected clock and is refreshed by the sequence 0xA602, 0xB480; the unlock sequence is
// 0xC520, 0xD928. Both are register values of CNT (CNTH at the lower address), so a little-endian
// 16-bit store of 0x02A6 writes 0xA602. Any other write of CNT, a time-out or a refresh before the
// window (CS2_WIN) resets the chip.
class Wdog : public PeripheralWith<WdogState> {
  public:
    enum Index : unsigned { kCs1, kCs2, kCntH, kCntL, kTovalH, kTovalL, kWinH, kWinL };
    static constexpr Register kRegisters[] = {
        {"CS1", 0x00, 1, RegisterAccess::Plain, 0x80},  // EN
        {"CS2", 0x01, 1, RegisterAccess::Plain, 0x01},  // CLK = 1 kHz LPO
        {"CNTH", 0x02, 1},
        {"CNTL", 0x03, 1},
        {"TOVALH", 0x04, 1, RegisterAccess::Plain, 0x04},  // 1024 counts
        {"TOVALL", 0x05, 1},
        {"WINH", 0x06, 1},
        {"WINL", 0x07, 1},
        {"CNT", 0x02, 2, RegisterAccess::Pair},
        {"TOVAL", 0x04, 2, RegisterAccess::Pair},
        {"WIN", 0x06, 2, RegisterAccess::Pair},
    };
    static constexpr std::uint64_t kLpoHz = 1000;
    static constexpr std::uint64_t kConfigWindowBusClocks = 128;

    Wdog(Scheduler& scheduler, const Clocks& clocks, Diagnostics& diagnostics);

    void reset() override;
    // Stopped and configured for good, it has no times left: it repeats when unchanged.
    bool repeats(const std::any& earlier, const Period&) const override {
        return !running() && state_.configured && !state_.unlocked && unchanged_since(earlier);
    }

    // Told when the watchdog resets the chip; the board resets every part.
    void on_reset(std::function<void()> watcher) { reset_.watch(std::move(watcher)); }

  private:
    bool repeatable(std::uint32_t offset, unsigned size) const override;
    std::span<std::uint32_t> values() override { return state_.regs; }
    std::uint32_t value_of(unsigned index) const override;
    void write_access(std::uint32_t offset, unsigned size, std::uint32_t value) override;

    std::uint8_t cs1() const { return static_cast<std::uint8_t>(state_.regs[kCs1]); }
    std::uint8_t cs2() const { return static_cast<std::uint8_t>(state_.regs[kCs2]); }
    std::uint16_t pair(unsigned high) const {
        return static_cast<std::uint16_t>(state_.regs[high] << 8 | state_.regs[high + 1]);
    }
    bool running() const;
    bool configuration_open() const;
    void write_configuration_byte(unsigned index, std::uint8_t value);
    void write_counter(std::uint16_t word);
    void start_counter();
    std::uint16_t count() const;
    void chip_reset(const std::string& why);
    void time_out();

    Scheduler& scheduler_;
    const Clocks& clocks_;
    Timer timeout_{scheduler_, [this](Picos) { time_out(); }};
    Notifier<> reset_;
};

}  // namespace vboard
