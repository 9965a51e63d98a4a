#pragma once

#include <array>
#include <cstdint>

#include "chip/clock_phase.h"
#include "chip/clocks.h"
#include "chip/peripheral.h"
#include "chip/signal.h"
#include "chip/sim.h"
#include "core/interrupt_lines.h"
#include "core/stateful.h"

namespace vboard {

struct PwtState {
    std::uint32_t control = 0;  // R1 bits 4..15: enables, PRE, EDGE, PINSEL, PCLKS
    bool overflow = false;      // PWTOV
    bool ready = false;         // PWTRDY
    std::uint32_t armed = 0;    // flags the last read of R1 saw set
    std::uint16_t ppw = 0;
    std::uint16_t npw = 0;
    ClockPhase clock;                 // the prescaled counting clock since PWTEN
    std::uint64_t counter_start = 0;  // clock edge at which the counter last restarted
    bool measuring = false;           // the starting edge has been seen
    std::uint16_t first_width = 0;    // EDGE 0/1: the first half of the period
    std::uint16_t stopped_count = 0;  // PWTC while stopped

    bool operator==(const PwtState&) const = default;
};

// The pulse width timer. While PWTEN is set its 16-bit counter counts the
// timer clock (PCLKS 0) or the alternative clock, the oscillator's 8 MHz
// OSCERCLK (PCLKS 1), divided by 2^PRE, from the moment PWTEN was set. The
// selected input (PINSEL 0..2, or 3: the UART receive line that SIM_SOPT1_
// UARTPWTS picks) is measured from its first starting edge on; every input edge
// after that restarts the counter, and the width of a phase is the number of
// counting clock edges in it:
//   EDGE 0: starts on a falling edge; each following falling edge latches the
//           high width into PPW and the low width before it into NPW, PWTRDY.
//   EDGE 1: the same from rising edge to rising edge.
//   EDGE 2: starts on a falling edge; each rising edge latches the low width
//           into NPW, each falling edge the high width into PPW; each sets PWTRDY.
//   EDGE 3: as EDGE 2, starting on a rising edge.
// PWTOV is set whenever the counter passes 0xFFFF (also before the first edge).
// A flag is cleared by a write of R1 with it 0 after a read of R1 that saw it
// set; writing 1 changes nothing. PWTSR restarts the measurement and clears
// the widths and flags. PWT_IRQn follows PWTIE and (PRDYIE and PWTRDY or POVIE
// and PWTOV). Clock and prescaler are taken when PWTEN is set.
class Pwt : public PeripheralWith<PwtState>, public SignalWatcher {
  public:
    // R1 fields.
    static constexpr std::uint32_t kPwtov = 0x01;
    static constexpr std::uint32_t kPwtrdy = 0x02;
    static constexpr std::uint32_t kPwtsr = 0x08;
    static constexpr std::uint32_t kPovie = 0x10;
    static constexpr std::uint32_t kPrdyie = 0x20;
    static constexpr std::uint32_t kPwtie = 0x40;
    static constexpr std::uint32_t kPwten = 0x80;

    // R1: PPW in the upper half, the control and flags in the lower; R2: PWTC and NPW.
    enum Index : unsigned { kR1, kR2 };
    static constexpr Register kRegisters[] = {
        {"R1", 0x0, 4, RegisterAccess::ReadArmsClear},
        {"R2", 0x4, 4, RegisterAccess::ReadOnly},
    };

    Pwt(Scheduler& scheduler, const Clocks& clocks, const Sim& sim, Diagnostics& diagnostics);

    // PWT_IRQn.
    std::span<IrqOutput> irq_outputs() override { return {&irq_, 1}; }

    // The wiring: PWT inputs 0..2, and the receive lines of UART0..2 of which
    // SIM_SOPT1_UARTPWTS routes one to input 3. Each signal is connected once.
    void connect_input(unsigned input, Signal& signal);
    void connect_uart_rx(unsigned uart, Signal& signal);

    void reset() override;
    // Counting, it repeats when the counter restarted a whole number of its clock's edges later
    // and all else is unchanged.
    bool repeats(const std::any& earlier, const Period& period) const override;
    void repeat(const std::any& earlier, const Period& period, std::uint64_t count) override;

    void on_signal(const Signal& signal, bool level, Picos at) override;
    // The input it measures, while it runs: each edge restarts the counter and may set PWTRDY.
    bool follows_repeats() const override { return true; }
    bool needs_each_edge(const Signal& signal) const override {
        return running() && &signal == selected_input();
    }

  private:
    bool repeatable(std::uint32_t offset, unsigned size) const override;
    std::uint32_t value_of(unsigned index) const override;
    void after_read(unsigned index, std::uint32_t lanes) override;
    void write_register(unsigned index, std::uint32_t value, std::uint32_t lanes) override;
    std::uint32_t flags() const;
    const Signal* selected_input() const;
    bool running() const { return (state_.control & kPwten) != 0; }
    // PWTC: the counter while it runs, the count it stopped at otherwise.
    std::uint16_t count() const;
    std::uint16_t running_count() const;
    void start();
    void stop();
    void restart_counter(std::uint64_t at_edge);
    void soft_reset();
    void edge(bool rising, Picos at);
    void latch(bool rising, std::uint16_t width);
    void update_irq();
    void overflow();

    Scheduler& scheduler_;
    const Clocks& clocks_;
    const Sim& sim_;
    IrqOutput irq_;
    Timer overflow_{scheduler_, [this](Picos) { overflow(); }, this};
    std::array<const Signal*, 3> inputs_{};  // wiring, not state
    std::array<const Signal*, 3> uart_rx_{};
};

}  // namespace vboard
