#pragma once

#include <array>
#include <cstdint>

#include "chip/clock_phase.h"
#include "chip/clocks.h"
#include "chip/peripheral.h"
#include "core/interrupt_lines.h"
#include "core/stateful.h"

namespace vboard {

struct PitChannelState {
    bool running = false;
    ClockPhase clock;                // the bus clock since the channel started
    std::uint64_t period_start = 0;  // clock edge at which the present period began
    std::uint32_t period_load = 0;   // LDVAL loaded at its start
    std::uint32_t stopped_cval = 0;  // CVAL while stopped

    bool operator==(const PitChannelState&) const = default;
};

struct PitState {
    std::array<std::uint32_t, 9> regs{};
    std::array<PitChannelState, 2> channels{};

    bool operator==(const PitState&) const = default;
};

// The periodic interrupt timer, two channels. While the module (MCR_MDIS 0)
// and a channel (TCTRL_TEN) are on, the channel counts CVAL down from LDVAL at
// the bus clock; LDVAL + 1 clocks after each load it sets TFLG_TIF and loads
// LDVAL again (a new LDVAL takes effect at that reload). TIF is cleared by
// writing 1; TIF with TCTRL_TIE asserts PIT_CH0_IRQn / PIT_CH1_IRQn. The bus
// frequency is taken when a channel starts.
class Pit : public PeripheralWith<PitState> {
  public:
    // Each channel's LDVAL, CVAL, TCTRL and TFLG follow MCR, channel 0 first.
    enum Index : unsigned { kMcr, kLdval0, kCval0, kTctrl0, kTflg0 };
    static constexpr unsigned kChannelRegisters = 4;
    static constexpr Register kRegisters[] = {
        {"MCR", 0x000, 4, RegisterAccess::Plain, 0x02, 0x03},  // MDIS (the module is off), FRZ
        {"LDVAL0", 0x100, 4},
        {"CVAL0", 0x104, 4, RegisterAccess::ReadOnly},
        {"TCTRL0", 0x108, 4, RegisterAccess::Plain, 0, 0x07},  // TEN, TIE, CHN
        {"TFLG0", 0x10C, 4, RegisterAccess::WriteOneToClear},
        {"LDVAL1", 0x110, 4},
        {"CVAL1", 0x114, 4, RegisterAccess::ReadOnly},
        {"TCTRL1", 0x118, 4, RegisterAccess::Plain, 0, 0x07},
        {"TFLG1", 0x11C, 4, RegisterAccess::WriteOneToClear},
    };

    Pit(Scheduler& scheduler, const Clocks& clocks, Diagnostics& diagnostics);

    // PIT_CH0_IRQn and PIT_CH1_IRQn.
    std::span<IrqOutput> irq_outputs() override { return irq_; }

    void reset() override;
    // It repeats when each running channel's period began a whole number of bus clock edges
    // later and all else is unchanged.
    bool repeats(const std::any& earlier, const Period& period) const override;
    void repeat(const std::any& earlier, const Period& period, std::uint64_t count) override;

  private:
    bool repeatable(std::uint32_t offset, unsigned size) const override;
    std::span<std::uint32_t> values() override { return state_.regs; }
    std::uint32_t value_of(unsigned index) const override;
    void write_register(unsigned index, std::uint32_t value, std::uint32_t lanes) override;
    // Channel n's register: kLdval0, kCval0, kTctrl0 or kTflg0 moved to the channel.
    std::uint32_t& channel_register(unsigned n, Index reg) {
        return state_.regs[reg + n * kChannelRegisters];
    }
    std::uint32_t channel_register(unsigned n, Index reg) const {
        return state_.regs[reg + n * kChannelRegisters];
    }
    bool counting(unsigned n) const;
    std::uint32_t cval(unsigned n) const;
    void update_counting(unsigned n);
    void schedule_timeout(unsigned n);
    void time_out(unsigned n);
    void update_irq(unsigned n);

    Scheduler& scheduler_;
    const Clocks& clocks_;
    std::array<IrqOutput, 2> irq_;
    std::array<Timer, 2> timeouts_{{{scheduler_, [this](Picos) { time_out(0); }, this},
                                    {scheduler_, [this](Picos) { time_out(1); }, this}}};
};

}  // namespace vboard
