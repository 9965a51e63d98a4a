#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "chip/clocks.h"
#include "chip/peripheral.h"
#include "core/notifier.h"
#include "core/stateful.h"

namespace vboard {

struct SimState {
    std::array<std::uint32_t, 10> regs{};

    bool operator==(const SimState&) const = default;
};

// The system integration module: pin routing (SOPT1, PINSEL, PINSEL1), the
// peripheral clock gates (SCGC) and the clock dividers (CLKDIV). The
// identification registers (SRSID, UUIDL/ML/MH) read fixed values.
class Sim : public PeripheralWith<SimState> {
  public:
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
    static constexpr std::uint32_t kSrsidValue = 0x00000082;  // power-on and low-voltage reset

    enum Index : unsigned {
        kSrsid,
        kSopt0,
        kSopt1,
        kPinsel,
        kPinsel1,
        kScgc,
        kUuidl,
        kUuidml,
        kUuidmh,
        kClkdiv
    };
    static constexpr Register kRegisters[] = {
        {"SRSID", 0x00, 4, RegisterAccess::ReadOnly, kSrsidValue},
        {"SOPT0", 0x04, 4, RegisterAccess::Plain, 0x0000000E},  // NMI, RESET and SWD pins on
        {"SOPT1", 0x08, 4},
        {"PINSEL", 0x0C, 4},
        {"PINSEL1", 0x10, 4},
        {"SCGC", 0x14, 4, RegisterAccess::Plain, kScgcReset},
        // The chip's unique identification number, as this board's chip reports it.
        {"UUIDL", 0x18, 4, RegisterAccess::ReadOnly, 0x4B454131},
        {"UUIDML", 0x1C, 4, RegisterAccess::ReadOnly, 0x32385641},
        {"UUIDMH", 0x20, 4, RegisterAccess::ReadOnly, 0x00000042},
        // OUTDIV1, OUTDIV2 and OUTDIV3 only.
        {"CLKDIV", 0x24, 4, RegisterAccess::Plain, kClkdivReset, 0x31100000},
    };

    Sim(const Scheduler& scheduler, Diagnostics& diagnostics);

    void reset() override;
    // Registers and settings only, no times: it repeats when they are unchanged.
    bool repeats(const std::any& earlier, const Period&) const override {
        return unchanged_since(earlier);
    }

    bool gate_open(std::uint32_t scgc_mask) const { return Clocks::open_in(scgc(), scgc_mask); }
    const std::uint32_t& scgc() const { return state_.regs[kScgc]; }
    std::uint32_t sopt1() const { return state_.regs[kSopt1]; }
    std::uint32_t pinsel() const { return state_.regs[kPinsel]; }
    std::uint32_t pinsel1() const { return state_.regs[kPinsel1]; }
    unsigned outdiv1() const { return (state_.regs[kClkdiv] >> 28) & 3u; }
    unsigned outdiv2() const { return (state_.regs[kClkdiv] >> 24) & 1u; }
    unsigned outdiv3() const { return (state_.regs[kClkdiv] >> 20) & 1u; }
    unsigned uart_to_pwt() const { return (state_.regs[kSopt1] >> 4) & 3u; }  // SOPT1_UARTPWTS

    // Told after a write of CLKDIV (the clock tree) and after a write of SOPT1,
    // PINSEL or PINSEL1 (the board's pin routing).
    void on_clock_change(std::function<void()> watcher) {
        clock_changed_.watch(std::move(watcher));
    }
    void on_routing_change(std::function<void()> watcher) {
        routing_changed_.watch(std::move(watcher));
    }

  private:
    std::span<std::uint32_t> values() override { return state_.regs; }
    void write_register(unsigned index, std::uint32_t value, std::uint32_t lanes) override;

    Notifier<> clock_changed_;
    Notifier<> routing_changed_;
};

}  // namespace vboard
