#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string_view>

#include "chip/clock_phase.h"
#include "chip/clocks.h"
#include "chip/frame_driver.h"
#include "chip/frame_sampler.h"
#include "chip/peripheral.h"
#include "chip/signal.h"
#include "chip/sim.h"
#include "core/interrupt_lines.h"
#include "core/notifier.h"
#include "core/stateful.h"
#include "core/time.h"

namespace vboard {

// The registers, 8-bit, each at the offset of its index (the model keeps their values in its
// state); the fields the model implements.
namespace uart_reg {
enum Index : unsigned { kBDH, kBDL, kC1, kC2, kS1, kS2, kC3, kD };
inline constexpr Register kRegisters[] = {
    {"BDH", 0, 1},
    {"BDL", 1, 1, RegisterAccess::Plain, 0x04},
    {"C1", 2, 1},
    {"C2", 3, 1},
    {"S1", 4, 1, RegisterAccess::ReadOnly},  // its read arms the clear of the flags it saw
    {"S2", 5, 1},
    {"C3", 6, 1},
    {"D", 7, 1},  // its read clears the flags armed, its write transmits
};
inline constexpr std::uint32_t kSize = std::size(kRegisters);  // the rest of the block refuses
}  // namespace uart_reg

namespace uart_bits {
// BDH
inline constexpr std::uint8_t kBdhSbr = 0x1F, kBdhSbns = 0x20, kBdhRxedgie = 0x40,
                              kBdhLbkdie = 0x80;
// C1
inline constexpr std::uint8_t kC1Pt = 0x01, kC1Pe = 0x02, kC1M = 0x10, kC1Rsrc = 0x20,
                              kC1Loops = 0x80;
// C2
inline constexpr std::uint8_t kC2Sbk = 0x01, kC2Rwu = 0x02, kC2Re = 0x04, kC2Te = 0x08,
                              kC2Ilie = 0x10, kC2Rie = 0x20, kC2Tcie = 0x40, kC2Tie = 0x80;
// S1
inline constexpr std::uint8_t kS1Pf = 0x01, kS1Fe = 0x02, kS1Nf = 0x04, kS1Or = 0x08,
                              kS1Idle = 0x10, kS1Rdrf = 0x20, kS1Tc = 0x40, kS1Tdre = 0x80;
// S2
inline constexpr std::uint8_t kS2Raf = 0x01, kS2Lbkde = 0x02, kS2Brk13 = 0x04, kS2Rwuid = 0x08,
                              kS2Rxinv = 0x10, kS2Rxedgif = 0x40, kS2Lbkdif = 0x80;
// C3
inline constexpr std::uint8_t kC3Peie = 0x01, kC3Feie = 0x02, kC3Neie = 0x04, kC3Orie = 0x08,
                              kC3Txinv = 0x10, kC3Txdir = 0x20, kC3T8 = 0x40, kC3R8 = 0x80;
}  // namespace uart_bits

struct UartState {
    // Registers as written. The divisor's high bits take effect with the next write of BDL.
    std::uint8_t bdh = 0;
    std::uint8_t bdl = 0x04;
    std::uint8_t sbr_high = 0;
    bool rate_set = false;  // BDL written since reset: the divisor is the firmware's
    std::uint8_t c1 = 0;
    std::uint8_t c2 = 0;
    std::uint8_t s2 = 0;  // RXEDGIF and the written control bits; RAF is derived
    std::uint8_t c3 = 0;  // without R8, which comes from the received frame

    // Transmitter: one buffered frame's data and the shift register.
    bool tx_buffer_full = false;
    std::uint16_t tx_buffer = 0;  // 9 data bits (T8 at bit 8)
    bool tx_shifting = false;
    bool tx_complete = true;      // S1 TC: cleared by a write of D after a read of S1
    bool tc_clear_armed = false;  // S1 was read since the last write of D
    LineFrame tx_line;            // the frame's edges on their way onto `tx`

    // Receiver.
    std::uint8_t rx_flags = 0;    // RDRF, IDLE, OR, NF, FE, PF as S1 shows them
    std::uint8_t rx_armed = 0;    // flags the last S1 read saw set: a read of D clears them
    std::uint16_t rx_buffer = 0;  // 9 data bits (R8 at bit 8)
    bool rx_busy = false;         // a frame is being sampled (S2 RAF)
    bool rx_idle_armed = false;   // a character arrived since IDLE was last set
    ClockPhase rx_clock;          // RT clock, bus clock / SBR, from the falling edge
    FrameSampler rx_frame;        // its samples
    Picos rx_sample_at = 0;       // the time of the next one
    Picos rx_last_edge = 0;       // the last change of the line

    std::uint64_t lost_tx_bytes = 0;
    std::uint64_t rx_overruns = 0;
    std::uint64_t rx_framing_errors = 0;  // frames received with a low stop bit (FE)
    std::uint64_t rx_noisy = 0;           // frames received with disagreeing samples (NF)

    bool operator==(const UartState&) const = default;
};

// One of the chip's UARTs: registers BDH, BDL, C1, C2, S1, S2, C3, D (8-bit), a transmitter
// that drives `tx` and a receiver that watches `rx`. The board owns both signals and routes
// the selected pins to them. Baud = bus clock / (16 x SBR); SBR 0 stops the baud generator.
// docs/uart.md says what is modelled and which plain choices stand in for the chip.
class Uart final : public PeripheralWith<UartState>, public SignalWatcher {
  public:
    // The receiver samples each bit as FrameSampler says, on the RT clock (bus clock / SBR);
    // RT1 is the tick of the falling edge that starts the frame.
    // `name`: "UART0" to "UART2". Starts in the reset state: drives `tx` high and its
    // interrupt request low.
    Uart(std::string name, Scheduler& scheduler, const Clocks& clocks, Diagnostics& diagnostics,
         Signal& tx, Signal& rx);

    // UARTn_IRQn.
    std::span<IrqOutput> irq_outputs() override { return {&irq_, 1}; }

    // Registers to their reset values, transmitter and receiver idle, TX line high.
    void reset() override;
    // With no frame on its way out or in, it repeats when unchanged but for the times of the
    // last frame it sent and of the last change of its receive line, each unchanged or one
    // period later. An idle line it waits to detect is its own event, untouched or moved.
    bool repeats(const std::any& earlier, const Period& period) const override;
    void repeat(const std::any& earlier, const Period& period, std::uint64_t count) override;
    bool follows_repeats() const override { return true; }

    void on_signal(const Signal& signal, bool level, Picos at) override;
    // The receiver takes edges late (it samples from them) except where an edge must act at
    // its time: with RXEDGIE (the interrupt), and while no frame is being sampled (a falling
    // edge starts one, a rising one may start the idle count).
    bool needs_each_edge(const Signal& signal) const override;

    // Test hooks.
    // Completes a received frame now, as if `byte` had just arrived on the line (RDRF, or OR
    // when RDRF is still set).
    void inject_received(std::uint8_t byte);
    std::uint64_t lost_tx_bytes() const { return state_.lost_tx_bytes; }
    std::uint64_t rx_overruns() const { return state_.rx_overruns; }
    std::uint64_t rx_framing_errors() const { return state_.rx_framing_errors; }
    std::uint64_t rx_noisy() const { return state_.rx_noisy; }
    unsigned sbr() const;          // the divisor in effect
    double baud_rate_hz() const;   // bus clock / (16 x SBR) now; 0 when stopped
    std::uint8_t status1() const;  // S1 as a read would return it, without arming the clear

    // The transmitter holds its pin: C2 TE is on, or the character it was sending when TE went
    // off is still going out.
    bool transmitter_active() const {
        return (state_.c2 & uart_bits::kC2Te) != 0 || state_.tx_shifting;
    }
    // Told when transmitter_active() changes (the board's pin routing).
    void on_transmitter_change(std::function<void()> watcher) {
        transmitter_changed_.watch(std::move(watcher));
    }

  private:
    bool repeatable(std::uint32_t offset, unsigned size) const override;
    // The receiver's samples up to now.
    void catch_up() override {
        if (state_.rx_busy)
            sample_until(scheduler_.now(), rx_.level());
    }
    std::uint32_t value_of(unsigned index) const override;
    void after_read(unsigned index, std::uint32_t lanes) override;
    void write_register(unsigned index, std::uint32_t value, std::uint32_t lanes) override;
    void report_unmodelled(std::uint8_t before, std::uint8_t after, std::uint8_t mask,
                           std::string_view what);

    unsigned data_bits() const;  // 8, or 9 with C1 M (parity included)
    bool baud_running() const;
    ClockPhase baud_clock(Picos start, unsigned ticks_per_edge) const;  // 16 for bits, 1 for RT

    void write_data(std::uint8_t value);
    void start_tx_if_ready(Picos at);
    void tx_end(Picos due);

    void start_rx_frame(Picos at);
    Picos sample_time(unsigned sample) const;
    void sample_until(Picos t, bool level);
    void complete_rx_frame(std::uint16_t data, std::uint8_t errors, Picos idle_from,
                           bool line_high);
    void schedule_idle(Picos from);
    void idle_elapsed();

    void update_irq();
    void transmitter_changed(bool was_active);

    Scheduler& scheduler_;
    const Clocks& clocks_;
    IrqOutput irq_;
    Signal& tx_;
    Signal& rx_;
    FrameDriver tx_line_{scheduler_, tx_, state_.tx_line};
    Timer tx_end_{scheduler_, [this](Picos due) { tx_end(due); }};
    Timer rx_frame_end_{scheduler_, [this](Picos due) { sample_until(due, rx_.level()); }};
    Timer idle_{scheduler_, [this](Picos) { idle_elapsed(); }};
    Notifier<> transmitter_changed_;
};

}  // namespace vboard
