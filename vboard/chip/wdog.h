#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "chip/clock_phase.h"
#include "chip/clocks.h"
#include "core/device.h"
#include "core/diagnostics.h"
#include "core/notifier.h"
#include "core/scheduler.h"
#include "core/stateful.h"

namespace vboard {

struct WdogState {
    std::uint8_t cs1 = 0;
    std::uint8_t cs2 = 0;
    std::uint16_t toval = 0;
    std::uint16_t win = 0;
    Picos reset_at = 0;       // the configuration window after reset opens here
    bool configured = false;  // CS1 has been written since reset
    bool unlocked = false;    // the unlock sequence opened a configuration window
    Picos unlocked_at = 0;
    std::uint16_t first_word = 0;  // first word of an unlock or refresh sequence, 0 none
    ClockPhase counter;            // the watchdog counter's clock since the last refresh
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
class Wdog : public Device, public StatefulAs<WdogState> {
  public:
    static constexpr std::uint32_t kBase = 0x40052000;
    static constexpr std::uint32_t kSize = 0x08;

    static constexpr std::uint8_t kCs1Reset = 0x80;  // EN
    static constexpr std::uint8_t kCs2Reset = 0x01;  // CLK = 1 kHz LPO
    static constexpr std::uint16_t kTovalReset = 0x0400;
    static constexpr std::uint64_t kLpoHz = 1000;
    static constexpr std::uint64_t kConfigWindowBusClocks = 128;

    Wdog(Scheduler& scheduler, const Clocks& clocks, Diagnostics& diagnostics);

    void reset();

    std::string_view name() const override { return "WDOG"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
    bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset, unsigned size) const override;
    bool read_is_repeatable(std::uint32_t offset, unsigned size) const override;

    // Told when the watchdog resets the chip; the board resets every part.
    void on_reset(std::function<void()> watcher) { reset_.watch(std::move(watcher)); }

  private:
    bool running() const;
    bool configuration_open() const;
    void write_configuration_byte(std::uint32_t offset, std::uint8_t value);
    void write_counter(std::uint16_t word);
    void start_counter();
    std::uint16_t count() const;
    void chip_reset(const std::string& why);
    void time_out();

    Scheduler& scheduler_;
    const Clocks& clocks_;
    Diagnostics& diagnostics_;
    Timer timeout_{scheduler_, [this](Picos) { time_out(); }};
    Notifier<> reset_;
};

}  // namespace vboard
