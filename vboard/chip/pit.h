#pragma once

#include <array>
#include <cstdint>

#include "chip/access_diagnostics.h"
#include "chip/clock_phase.h"
#include "chip/clocks.h"
#include "core/device.h"
#include "core/diagnostics.h"
#include "core/interrupt_lines.h"
#include "core/scheduler.h"
#include "core/stateful.h"

namespace vboard {

struct PitChannelState {
    std::uint32_t ldval = 0;
    std::uint32_t tctrl = 0;
    bool tif = false;
    bool running = false;
    ClockPhase clock;                // the bus clock since the channel started
    std::uint64_t period_start = 0;  // clock edge at which the present period began
    std::uint32_t period_load = 0;   // LDVAL loaded at its start
    std::uint32_t stopped_cval = 0;  // CVAL while stopped
};

struct PitState {
    std::uint32_t mcr = 0;
    std::array<PitChannelState, 2> channels{};
};

// The periodic interrupt timer, two channels. While the module (MCR_MDIS 0)
// and a channel (TCTRL_TEN) are on, the channel counts CVAL down from LDVAL at
// the bus clock; LDVAL + 1 clocks after each load it sets TFLG_TIF and loads
// LDVAL again (a new LDVAL takes effect at that reload). TIF is cleared by
// writing 1; TIF with TCTRL_TIE asserts PIT_CH0_IRQn / PIT_CH1_IRQn. The bus
// frequency is taken when a channel starts.
class Pit : public Device, public StatefulAs<PitState> {
  public:
    static constexpr std::uint32_t kBase = 0x40037000;
    static constexpr std::uint32_t kSize = 0x120;
    static constexpr unsigned kIrqChannel0 = 22;
    static constexpr std::uint32_t kMcrReset = 0x02;  // MDIS: the module is off

    Pit(Scheduler& scheduler, const Clocks& clocks, InterruptLines& irqs, Diagnostics& diagnostics);

    void reset();

    std::string_view name() const override { return "PIT"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
    bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset, unsigned size) const override;
    bool read_is_repeatable(std::uint32_t offset, unsigned size) const override;

  private:
    bool counting(unsigned n) const;
    std::uint32_t cval(unsigned n) const;
    void update_counting(unsigned n);
    void schedule_timeout(unsigned n);
    void time_out(unsigned n);
    void update_irq(unsigned n);
    std::optional<std::uint32_t> register_value(std::uint32_t reg) const;

    Scheduler& scheduler_;
    const Clocks& clocks_;
    InterruptLines& irqs_;
    Diagnostics& diagnostics_;
    ClockGate gate_;
    std::array<Timer, 2> timeouts_{{{scheduler_, [this](Picos) { time_out(0); }},
                                    {scheduler_, [this](Picos) { time_out(1); }}}};
};

}  // namespace vboard
