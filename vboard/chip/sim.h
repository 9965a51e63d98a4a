#pragma once

#include <cstdint>
#include <functional>

#include "core/device.h"
#include "core/diagnostics.h"
#include "core/notifier.h"
#include "core/scheduler.h"
#include "core/stateful.h"

namespace vboard {

struct SimState {
    std::uint32_t sopt0 = 0;
    std::uint32_t sopt1 = 0;
    std::uint32_t pinsel = 0;
    std::uint32_t pinsel1 = 0;
    std::uint32_t scgc = 0;
    std::uint32_t clkdiv = 0;
};

// The system integration module: pin routing (SOPT1, PINSEL, PINSEL1), the
// peripheral clock gates (SCGC) and the clock dividers (CLKDIV). The
// identification registers (SRSID, UUIDL/ML/MH) read fixed values.
class Sim : public Device, public StatefulAs<SimState> {
  public:
    static constexpr std::uint32_t kBase = 0x40048000;
    static constexpr std::uint32_t kSize = 0x28;

    // SIM_SCGC gates.
    static constexpr std::uint32_t kScgcPit = 0x02;
    static constexpr std::uint32_t kScgcPwt = 0x10;
    static constexpr std::uint32_t kScgcFlash = 0x1000;
    static constexpr std::uint32_t kScgcSwd = 0x2000;
    static constexpr std::uint32_t kScgcUart0 = 0x100000;
    static constexpr std::uint32_t kScgcUart1 = 0x200000;
    static constexpr std::uint32_t kScgcUart2 = 0x400000;

    // Reset values: the flash and the debug port run, every other gate is off;
    // the ICS output divided by 1 for the core and by 2 for the bus and timer.
    static constexpr std::uint32_t kScgcReset = kScgcFlash | kScgcSwd;
    static constexpr std::uint32_t kClkdivReset = 0x01100000;
    static constexpr std::uint32_t kSopt0Reset = 0x0000000E;  // NMI, RESET and SWD pins on
    static constexpr std::uint32_t kSrsidValue = 0x00000082;  // power-on and low-voltage reset

    Sim(const Scheduler& scheduler, Diagnostics& diagnostics);

    void reset();

    std::string_view name() const override { return "SIM"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
    bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset, unsigned size) const override;
    bool read_is_repeatable(std::uint32_t offset, unsigned size) const override;

    bool gate_open(std::uint32_t scgc_mask) const { return (state_.scgc & scgc_mask) == scgc_mask; }
    std::uint32_t sopt1() const { return state_.sopt1; }
    std::uint32_t pinsel() const { return state_.pinsel; }
    std::uint32_t pinsel1() const { return state_.pinsel1; }
    unsigned outdiv1() const { return (state_.clkdiv >> 28) & 3u; }
    unsigned outdiv2() const { return (state_.clkdiv >> 24) & 1u; }
    unsigned outdiv3() const { return (state_.clkdiv >> 20) & 1u; }
    unsigned uart_to_pwt() const { return (state_.sopt1 >> 4) & 3u; }  // SOPT1_UARTPWTS

    // Told after a write of CLKDIV (the clock tree) and after a write of SOPT1,
    // PINSEL or PINSEL1 (the board's pin routing).
    void on_clock_change(std::function<void()> watcher) {
        clock_changed_.watch(std::move(watcher));
    }
    void on_routing_change(std::function<void()> watcher) {
        routing_changed_.watch(std::move(watcher));
    }

  private:
    std::uint32_t register_value(std::uint32_t reg) const;

    const Scheduler& scheduler_;
    Diagnostics& diagnostics_;
    Notifier<> clock_changed_;
    Notifier<> routing_changed_;
};

}  // namespace vboard
