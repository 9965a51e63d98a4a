#include "chip/uart.h"

#include <bit>
#include <string>

#include <fmt/format.h>

namespace vboard {

using namespace uart_bits;
using namespace uart_reg;

namespace {

constexpr std::uint8_t kReceiveFlags = kS1Rdrf | kS1Idle | kS1Or | kS1Nf | kS1Fe | kS1Pf;
constexpr std::uint8_t kS2Writable = kS2Lbkde | kS2Brk13 | kS2Rwuid | kS2Rxinv;
constexpr std::uint8_t kC3Writable = static_cast<std::uint8_t>(~kC3R8);

}  // namespace

Uart::Uart(std::string name, Scheduler& scheduler, const Clocks& clocks, Diagnostics& diagnostics,
           Signal& tx, Signal& rx)
    : PeripheralWith(std::move(name), kRegisters, scheduler, diagnostics),
      scheduler_(scheduler),
      clocks_(clocks),
      tx_(tx),
      rx_(rx) {
    rx_.watch(*this);
    reset();
}

void Uart::reset() {
    tx_line_.drop();
    tx_end_.cancel();
    rx_frame_end_.cancel();
    idle_.cancel();
    state_ = UartState{};
    state_.rx_last_edge = rx_.last_change();
    tx_.set(true, scheduler_.now());
    irq_.set(false);
}

bool Uart::repeats(const std::any& earlier, const Period& period) const {
    const UartState& s = state_;
    if (s.tx_buffer_full || s.tx_shifting || s.rx_busy)
        return false;
    UartState then = state_in(earlier);
    if (!s.tx_line.repeats(then.tx_line, period) ||
        !time_repeats(s.rx_last_edge, then.rx_last_edge, period))
        return false;
    then.tx_line = s.tx_line;
    then.rx_last_edge = s.rx_last_edge;
    return then == s;
}

void Uart::repeat(const std::any& earlier, const Period&, std::uint64_t count) {
    const UartState& then = state_in(earlier);
    state_.tx_line.repeat(then.tx_line, count);
    repeat_time(state_.rx_last_edge, then.rx_last_edge, count);
}

// ---- Bus side ----

std::uint32_t Uart::value_of(unsigned index) const {
    const UartState& s = state_;
    switch (index) {
        case kBDH:
            return s.bdh;
        case kBDL:
            return s.bdl;
        case kC1:
            return s.c1;
        case kC2:
            return s.c2;
        case kS1:
            return status1();
        case kS2:
            return static_cast<std::uint8_t>(s.s2 | (s.rx_busy ? kS2Raf : 0));
        case kC3:
            return static_cast<std::uint8_t>(s.c3 | ((s.rx_buffer & 0x100) ? kC3R8 : 0));
        default:  // kD
            return s.rx_buffer & 0xFF;
    }
}

void Uart::after_read(unsigned index, std::uint32_t) {
    UartState& s = state_;
    if (index == kS1) {
        s.rx_armed = status1() & kReceiveFlags;
        s.tc_clear_armed = true;
    } else if (index == kD && s.rx_armed != 0) {
        s.rx_flags &= static_cast<std::uint8_t>(~s.rx_armed);
        s.rx_armed = 0;
        update_irq();
    }
}

// Only S1 and D change the block when read: a read of S1 arms the clear of the flags it sees
// and of TC (by the next write of D), a read of D clears what is armed. Polling S1 arms the
// same each time, so from the second poll on it leaves the block as it was.
bool Uart::repeatable(std::uint32_t offset, unsigned size) const {
    const bool covers_s1 = offset <= kS1 && offset + size > kS1;
    const bool covers_s2 = offset <= kS2 && offset + size > kS2;
    const bool covers_d = offset + size > kD;
    const UartState& s = state_;
    // RAF drops at the end of a frame or at a glitch, which is not an event of its own;
    // RXEDGIF rises at an edge of a frame handed to the line at once, nor is that one.
    if (covers_s2 && (s.rx_busy || scheduler_.deferred_pending()))
        return false;
    if (covers_s1 && covers_d)
        return s.rx_flags == 0 && s.rx_armed == 0 && s.tc_clear_armed;
    if (covers_s1)
        return s.rx_armed == s.rx_flags && s.tc_clear_armed;
    if (covers_d)
        return s.rx_armed == 0;
    return true;
}

void Uart::report_unmodelled(std::uint8_t before, std::uint8_t after, std::uint8_t mask,
                             std::string_view what) {
    if ((after & mask) && !(before & mask)) {
        diagnostics_.report(scheduler_.now(), fmt::format("{}: {} is not modelled", name(), what));
    }
}

void Uart::write_register(unsigned index, std::uint32_t written, std::uint32_t) {
    UartState& s = state_;
    const Picos now = scheduler_.now();
    const auto value = static_cast<std::uint8_t>(written);
    switch (index) {
        case kBDH:
            s.bdh = value;
            break;
        case kBDL:
            s.bdl = value;
            s.sbr_high = s.bdh & kBdhSbr;
            s.rate_set = true;
            start_tx_if_ready(now);
            break;
        case kC1:
            report_unmodelled(s.c1, value, kC1Loops, "C1 LOOPS (loop mode)");
            s.c1 = value;
            break;
        case kC2: {
            report_unmodelled(s.c2, value, kC2Sbk, "C2 SBK (break characters)");
            report_unmodelled(s.c2, value, kC2Rwu, "C2 RWU (receiver wake-up)");
            const std::uint8_t before = s.c2;
            const bool was_active = transmitter_active();
            s.c2 = value;
            if ((before & kC2Re) && !(value & kC2Re)) {
                // The receiver stops at once: a frame being sampled is dropped.
                rx_frame_end_.cancel();
                idle_.cancel();
                s.rx_busy = false;
            }
            start_tx_if_ready(now);
            transmitter_changed(was_active);
            break;
        }
        case kS2:
            report_unmodelled(s.s2, value, kS2Rxinv, "S2 RXINV (receive inversion)");
            report_unmodelled(s.s2, value, kS2Lbkde, "S2 LBKDE (break detection)");
            // RXEDGIF is cleared by writing 1 to it; LBKDIF never sets in this model.
            s.s2 = static_cast<std::uint8_t>((s.s2 & kS2Rxedgif & ~value) | (value & kS2Writable));
            break;
        case kC3:
            report_unmodelled(s.c3, value, kC3Txinv, "C3 TXINV (transmit inversion)");
            s.c3 = value & kC3Writable;
            break;
        default:  // kD
            write_data(value);
            break;
    }
    update_irq();
}

// ---- Baud generator ----

unsigned Uart::sbr() const {
    return (unsigned{state_.sbr_high} << 8) | state_.bdl;
}

bool Uart::baud_running() const {
    return sbr() != 0 && clocks_.bus_hz() != 0;
}

double Uart::baud_rate_hz() const {
    if (!baud_running())
        return 0.0;
    return static_cast<double>(clocks_.bus_hz()) / (16.0 * sbr());
}

ClockPhase Uart::baud_clock(Picos start, unsigned ticks_per_edge) const {
    return ClockPhase{start, clocks_.bus_hz(), std::uint64_t{ticks_per_edge} * sbr()};
}

unsigned Uart::data_bits() const {
    return (state_.c1 & kC1M) ? 9 : 8;
}

std::uint8_t Uart::status1() const {
    const UartState& s = state_;
    std::uint8_t value = s.rx_flags;
    if (!s.tx_buffer_full)
        value |= kS1Tdre;
    if (s.tx_complete)
        value |= kS1Tc;
    return value;
}

// ---- Transmitter ----

void Uart::write_data(std::uint8_t value) {
    UartState& s = state_;
    // The chip's clear sequence for TC: a read of S1, then this write. Without the read, TC
    // stays as it is while the byte goes out.
    if (s.tc_clear_armed) {
        s.tx_complete = false;
        s.tc_clear_armed = false;
    }
    if (s.tx_buffer_full) {
        // The buffered byte stays; the new one never reaches the line.
        ++s.lost_tx_bytes;
        diagnostics_.report(
            scheduler_.now(),
            fmt::format("{}: byte 0x{:02X} written to UART_D while TDRE was 0 (lost)", name(),
                        value));
        return;
    }
    s.tx_buffer = static_cast<std::uint16_t>(value | ((s.c3 & kC3T8) ? 0x100 : 0));
    s.tx_buffer_full = true;
    start_tx_if_ready(scheduler_.now());
}

void Uart::start_tx_if_ready(Picos at) {
    UartState& s = state_;
    if (s.tx_shifting || !s.tx_buffer_full || !(s.c2 & kC2Te) || !baud_running())
        return;

    const unsigned n = data_bits();
    std::uint32_t data = s.tx_buffer & ((1U << n) - 1);
    if (s.c1 & kC1Pe) {
        // The parity bit takes the place of the top data bit.
        const std::uint32_t low = data & ((1U << (n - 1)) - 1);
        const std::uint32_t parity = (std::popcount(low) & 1U) ^ ((s.c1 & kC1Pt) ? 1U : 0U);
        data = low | (parity << (n - 1));
    }
    const unsigned stops = (s.bdh & kBdhSbns) ? 2 : 1;
    const std::uint32_t frame = (data << 1) | (((1U << stops) - 1) << (1 + n));
    const unsigned frame_bits = 1 + n + stops;
    s.tx_shifting = true;
    s.tx_buffer_full = false;
    // The whole frame at once: the line changes only where a bit differs from the one before
    // it, at that bit's edge of the baud clock from the start bit on.
    const ClockPhase clock = baud_clock(at, 16);
    std::array<LineEdge, LineFrame::kMaxEdges> edges;
    unsigned count = 0;
    edges[count++] = {at, false};  // start bit
    for (unsigned k = 1; k < frame_bits; ++k) {
        const bool level = (frame >> k) & 1U;
        if (level != (((frame >> (k - 1)) & 1U) != 0))
            edges[count++] = {clock.time_of_edge(k), level};
    }
    tx_line_.send(std::span(edges).first(count));
    tx_end_.schedule(clock.time_of_edge(frame_bits));
}

void Uart::tx_end(Picos due) {
    UartState& s = state_;
    // The last stop bit is complete.
    s.tx_shifting = false;
    start_tx_if_ready(due);
    if (!s.tx_shifting && !s.tx_buffer_full)
        s.tx_complete = true;
    transmitter_changed(true);
    update_irq();
}

void Uart::transmitter_changed(bool was_active) {
    if (transmitter_active() != was_active)
        transmitter_changed_.notify();
}

// ---- Receiver ----

bool Uart::needs_each_edge(const Signal&) const {
    const UartState& s = state_;
    return (s.bdh & kBdhRxedgie) || ((s.c2 & kC2Re) && !s.rx_busy);
}

void Uart::on_signal(const Signal& signal, bool level, Picos at) {
    (void)signal;
    UartState& s = state_;
    // The samples due up to this edge saw the line as it was before it.
    sample_until(at, !level);
    s.rx_last_edge = at;
    if (level) {
        if (!s.rx_busy && s.rx_idle_armed && (s.c2 & kC2Re))
            schedule_idle(at);
        return;
    }
    s.s2 |= kS2Rxedgif;
    idle_.cancel();
    if (!s.rx_busy && (s.c2 & kC2Re) && baud_running())
        start_rx_frame(at);
    update_irq();
}

void Uart::start_rx_frame(Picos at) {
    UartState& s = state_;
    s.rx_busy = true;
    s.rx_clock = baud_clock(at, 1);
    s.rx_frame.start(1 + data_bits() + 1);
    s.rx_sample_at = sample_time(0);
    rx_frame_end_.schedule(sample_time(s.rx_frame.last_sample()));
}

Picos Uart::sample_time(unsigned sample) const {
    return state_.rx_clock.time_of_edge(FrameSampler::rt_tick_of_sample(sample));
}

// The receiver takes no event per sample: the line's level between two of its edges is known,
// so the samples are taken when the line next changes (those due before the edge) or when the
// frame can be complete (its last sample), whichever comes first, and before the block is
// accessed. A sample due at the very time of an edge sees the level before it. A sample is due
// by t when its RT tick is among the ticks by t: one count for the samples up to t, and the
// time of the next one, instead of a time for each.
void Uart::sample_until(Picos t, bool level) {
    UartState& s = state_;
    if (!s.rx_busy || s.rx_sample_at > t)
        return;
    const std::uint64_t due = FrameSampler::samples_by(s.rx_clock.edges_until(t));
    switch (s.rx_frame.take_until(due, level)) {
        case FrameSampler::Verdict::Sampling:
            s.rx_sample_at = sample_time(s.rx_frame.sample);
            return;
        case FrameSampler::Verdict::FalseStart:
            // The line was high again by mid-bit: a glitch, not a start bit.
            s.rx_busy = false;
            rx_frame_end_.cancel();
            if (s.rx_idle_armed && level)
                schedule_idle(s.rx_last_edge);
            return;
        case FrameSampler::Verdict::Complete:
            break;
    }
    const FrameSampler& frame = s.rx_frame;
    std::uint8_t errors = 0;
    if (frame.stop_low)
        errors |= kS1Fe;
    if (frame.noise)
        errors |= kS1Nf;
    if ((s.c1 & kC1Pe) &&
        (std::popcount(unsigned{frame.data}) & 1U) != ((s.c1 & kC1Pt) ? 1U : 0U)) {
        errors |= kS1Pf;
    }
    s.rx_busy = false;
    rx_frame_end_.cancel();
    complete_rx_frame(frame.data, errors,
                      s.rx_clock.time_of_edge(FrameSampler::kTicksPerBit * frame.frame_bits),
                      level);
}

void Uart::complete_rx_frame(std::uint16_t data, std::uint8_t errors, Picos idle_from,
                             bool line_high) {
    UartState& s = state_;
    s.rx_framing_errors += (errors & kS1Fe) ? 1 : 0;
    s.rx_noisy += (errors & kS1Nf) ? 1 : 0;
    if (s.rx_flags & kS1Rdrf) {
        // The byte waiting in D stays; the new byte and its error flags are lost.
        s.rx_flags |= kS1Or;
        ++s.rx_overruns;
        // Before the firmware has set the rate, the receiver listens at the reset divisor: what
        // it makes of the line (auto-baud detection's own character) is lost on the chip too.
        diagnostics_.report(
            scheduler_.now(),
            fmt::format("{}: receive overrun{}: byte 0x{:02X} lost (RDRF still set)", name(),
                        s.rate_set ? "" : " before the rate was set (BDL at reset)", data & 0xFF),
            s.rate_set ? Severity::Warning : Severity::Note);
    } else {
        s.rx_buffer = data;
        s.rx_flags |= static_cast<std::uint8_t>(kS1Rdrf | errors);
    }
    s.rx_idle_armed = true;
    if (line_high)
        schedule_idle(idle_from);
    update_irq();
}

void Uart::schedule_idle(Picos from) {
    if (!baud_running())
        return;
    const unsigned character_bits = 1 + data_bits() + ((state_.bdh & kBdhSbns) ? 2 : 1);
    idle_.schedule(baud_clock(from, 16).time_of_edge(character_bits));
}

void Uart::inject_received(std::uint8_t byte) {
    complete_rx_frame(byte, 0, scheduler_.now(), rx_.level());
}

void Uart::idle_elapsed() {
    if (state_.rx_idle_armed && !state_.rx_busy && rx_.level()) {
        state_.rx_flags |= kS1Idle;
        state_.rx_idle_armed = false;
        update_irq();
    }
}

// ---- Interrupt line ----

void Uart::update_irq() {
    const UartState& s = state_;
    const std::uint8_t s1 = status1();
    const bool level = ((s.c2 & kC2Tie) && (s1 & kS1Tdre)) || ((s.c2 & kC2Tcie) && (s1 & kS1Tc)) ||
                       ((s.c2 & kC2Rie) && (s1 & kS1Rdrf)) ||
                       ((s.c2 & kC2Ilie) && (s1 & kS1Idle)) || ((s.c3 & kC3Orie) && (s1 & kS1Or)) ||
                       ((s.c3 & kC3Neie) && (s1 & kS1Nf)) || ((s.c3 & kC3Feie) && (s1 & kS1Fe)) ||
                       ((s.c3 & kC3Peie) && (s1 & kS1Pf)) ||
                       ((s.bdh & kBdhRxedgie) && (s.s2 & kS2Rxedgif));
    irq_.set(level);
}

}  // namespace vboard
