#include "board/host_terminal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace vboard {

namespace {

constexpr unsigned kFrameBits = 10;  // start, 8 data, stop
constexpr unsigned kStopBit = 9;

// From 1 Bd (a bit of one second) to 10 GBd (a bit of 100 ps).
constexpr double kMinBaud = 1.0;
constexpr double kMaxBaud = 1e10;

}  // namespace

double host_bit_time_ps(const HostLineRate& rate) {
    const double baud = rate.actual_baud();
    if (!std::isfinite(baud) || !(baud >= kMinBaud && baud <= kMaxBaud)) {
        throw std::invalid_argument(
            fmt::format("host terminal: a rate of {} Bd with an error of {} % is outside 1 Bd "
                        "to 10 GBd",
                        rate.baud, rate.error_percent));
    }
    return static_cast<double>(kPicosPerSecond) / baud;
}

std::string_view to_string(HostReceiver receiver) {
    return receiver == HostReceiver::Ideal ? "ideal" : "x16";
}

std::optional<HostReceiver> host_receiver_named(std::string_view name) {
    for (const HostReceiver r : {HostReceiver::X16, HostReceiver::Ideal}) {
        if (name == to_string(r))
            return r;
    }
    return std::nullopt;
}

// The ideal receiver takes the three samples of a bit at once, in its middle; the 16x
// receiver's RT1 is the tick after the edge.
double sample_bits(HostReceiver receiver, unsigned sample) {
    if (receiver == HostReceiver::Ideal)
        return sample / FrameSampler::kSamplesPerBit + 0.5;
    return static_cast<double>(1 + FrameSampler::rt_tick_of_sample(sample)) /
           FrameSampler::kTicksPerBit;
}

DecodeBand decode_band(HostReceiver receiver) {
    const unsigned stop_middle = FrameSampler::kSamplesPerBit * 9 + 1;
    const unsigned stop_last = FrameSampler::kSamplesPerBit * 10 - 1;
    auto chip_bits = [](unsigned sample) {
        return static_cast<double>(FrameSampler::rt_tick_of_sample(sample)) /
               FrameSampler::kTicksPerBit;
    };
    // UART2's rate over the host's, u: UART2 hears the host's frames, the host UART2's.
    const double low = std::max(chip_bits(stop_last) / 10, 9 / sample_bits(receiver, stop_middle));
    const double high = std::min(chip_bits(stop_middle) / 9, 10 / sample_bits(receiver, stop_last));
    return {(low - 1) * 100, (high - 1) * 100};
}

HostTerminal::HostTerminal(Scheduler& scheduler, Signal& to_board, Signal& from_board,
                           HostLineRate rate)
    : scheduler_(scheduler), to_board_(to_board), from_board_(from_board) {
    set_rate(rate);
    from_board_.watch(*this);
}

void HostTerminal::set_rate(HostLineRate rate) {
    state_.bit_ps = host_bit_time_ps(rate);
    const bool changed = rate != state_.rate;
    state_.rate = rate;
    if (changed && listener_.rate_changed)
        listener_.rate_changed(rate);
}

namespace {

// std::llround of a duration, which is never negative, without the library's call: below 2^63
// the whole part converts exactly and the fraction left is exact, so rounding half up is the
// same.
Picos round_ps(double ps) {
    if (!(ps >= 0 && ps < 0x1p63))
        return static_cast<Picos>(std::llround(ps));
    const auto whole = static_cast<Picos>(ps);
    return ps - static_cast<double>(whole) >= 0.5 ? whole + 1 : whole;
}

}  // namespace

Picos HostTerminal::after(Picos start, double bits, double bit_ps) {
    return deadline_after(start, round_ps(bits * bit_ps));
}

// ---- Sending ----

void HostTerminal::send(std::span<const std::uint8_t> bytes, Picos gap) {
    if (bytes.empty())
        return;
    queue(HostStep{{bytes.begin(), bytes.end()}, gap, 0, state_.bit_ps});
}

void HostTerminal::send(std::string_view text, Picos gap) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    send(std::span<const std::uint8_t>(data, text.size()), gap);
}

void HostTerminal::send(std::shared_ptr<HostByteSource> source, Picos gap) {
    queue(HostStep{{}, gap, 0, state_.bit_ps, std::move(source)});
}

void HostTerminal::wait(Picos duration) {
    queue(HostStep{{}, 0, duration, state_.bit_ps});
}

void HostTerminal::queue(HostStep step) {
    state_.steps.push_back(std::move(step));
    if (!state_.sending)
        begin_step(scheduler_.now());
}

void HostTerminal::begin_step(Picos at) {
    HostTerminalState& s = state_;
    if (s.step >= s.steps.size()) {
        s.steps.clear();
        s.step = 0;
        s.sending = false;
        if (on_idle_)
            on_idle_(at);
        return;
    }
    // The steps done are dropped, all but the last (whether a send came right before this
    // one): a client's bytes, queued send after send, keep no record of what went out.
    if (s.step > 1) {
        s.steps.erase(s.steps.begin(), s.steps.begin() + static_cast<std::ptrdiff_t>(s.step - 1));
        s.step = 1;
    }
    s.sending = true;
    s.byte = 0;
    const HostStep& step = s.steps[s.step];
    if (!step.is_send()) {
        s.step_start = at;
        step_end_.schedule(deadline_after(at, step.wait));
        return;
    }
    const bool after_send = s.step > 0 && s.steps[s.step - 1].is_send();
    s.step_start = after_send ? deadline_after(at, step.gap) : at;
    if (step.source && !take_ahead(step)) {
        step_end_.schedule(at);  // an empty stream
        return;
    }
    byte_start_.schedule(s.step_start);
}

std::size_t HostTerminal::queued_bytes() const {
    const HostTerminalState& s = state_;
    std::size_t n = 0;
    for (std::size_t k = s.step; k < s.steps.size(); ++k)
        n += s.steps[k].bytes.size();
    // Of the running send, those before the one going out now are gone.
    if (s.sending && s.step < s.steps.size() && !s.steps[s.step].bytes.empty())
        n -= std::min(s.byte, s.steps[s.step].bytes.size());
    return n;
}

bool HostTerminal::take_ahead(const HostStep& step) {
    const std::optional<std::uint8_t> b = step.source->next();
    if (b)
        state_.ahead = *b;
    return b.has_value();
}

// Byte j of a send starts j gaps and 10 x j bit times after the send began. A gap or a wait
// that would end beyond the clock's range ends never, so what follows it is never sent.
Picos HostTerminal::after_gaps(const HostStep& step, std::size_t byte) const {
    const Picos gaps = step.gap != 0 && byte > kNever / step.gap ? kNever : byte * step.gap;
    return deadline_after(state_.step_start, gaps);
}

Picos HostTerminal::edge_time(std::size_t byte, unsigned bit) const {
    const HostStep& step = state_.steps[state_.step];
    return after(after_gaps(step, byte), static_cast<double>(byte * kFrameBits + bit), step.bit_ps);
}

// A byte's whole frame goes onto the line at its start bit: an edge where a bit differs from
// the one before it (the idle line is high before the start bit). Then the next byte is taken,
// to start one gap after this one; after the last one the send ends with its stop bit.
void HostTerminal::start_byte() {
    HostTerminalState& s = state_;
    const HostStep& step = s.steps[s.step];
    const std::uint8_t byte = step.source ? s.ahead : step.bytes[s.byte];
    // Bit k: the line's level in bit k of the frame (start low, the data, stop high).
    const unsigned levels = (1U << kStopBit) | (unsigned{byte} << 1);
    const Picos from = after_gaps(step, s.byte);
    std::array<LineEdge, kFrameBits> edges;
    unsigned count = 0;
    for (unsigned changes = (levels ^ ((levels << 1) | 1U)) & ((1U << kFrameBits) - 1);
         changes != 0; changes &= changes - 1) {
        const auto k = static_cast<unsigned>(std::countr_zero(changes));
        edges[count++] = {after(from, static_cast<double>(s.byte * kFrameBits + k), step.bit_ps),
                          ((levels >> k) & 1U) != 0};
    }
    tx_line_.send(std::span(edges).first(count));
    if (listener_.sent)
        listener_.sent(byte, edges[0].at);
    if (step.source ? take_ahead(step) : s.byte + 1 < step.bytes.size()) {
        s.byte += 1;
        byte_start_.schedule(edge_time(s.byte, 0));
    } else {
        step_end_.schedule(edge_time(s.byte, kFrameBits));
    }
}

// ---- Repeating ----

bool HostTerminal::repeats(const std::any& earlier, const Period& period) const {
    const HostTerminalState& s = state_;
    const HostTerminalState& then = state_in(earlier);
    return !s.receiving && s.without_times() == then.without_times() &&
           time_repeats(s.rx_start, then.rx_start, period) &&
           time_repeats(s.rx_sample_at, then.rx_sample_at, period);
}

void HostTerminal::repeat(const std::any& earlier, const Period& period, std::uint64_t count) {
    HostTerminalState& s = state_;
    const HostTerminalState& then = state_in(earlier);
    repeat_time(s.rx_start, then.rx_start, count);
    repeat_time(s.rx_sample_at, then.rx_sample_at, count);
    repeat_time(s.received_count, then.received_count, count);
    repeat_time(s.framing_error_count, then.framing_error_count, count);
    repeat_appended(s.received, then.received.size(), count,
                    [&](HostReceivedByte& b, std::uint64_t j) {
                        b.start += j * period.time;
                        b.received += j * period.time;
                    });
}

// ---- Receiving ----

void HostTerminal::on_signal(const Signal& signal, bool level, Picos at) {
    (void)signal;
    HostTerminalState& s = state_;
    // The samples due up to this edge saw the line as it was before it.
    sample_until(at, !level);
    if (level || s.receiving)
        return;
    s.receiving = true;
    s.rx_start = at;
    s.rx_bit_ps = s.bit_ps;
    s.rx_frame.start(kFrameBits);
    s.rx_sample_at = sample_time(0);
    rx_frame_end_.schedule(sample_time(s.rx_frame.last_sample()));
}

Picos HostTerminal::sample_time(unsigned sample) const {
    return after(state_.rx_start, sample_bits(state_.receiver, sample), state_.rx_bit_ps);
}

// The terminal takes no event per sample: the line's level between two of its edges is known,
// so the samples are taken when the line next changes (those due before the edge) or at the
// stop bit's last sample, whichever comes first. A sample due at the very time of an edge sees
// the level before it. Each sample's time is worked out once, when the one before it is taken.
void HostTerminal::sample_until(Picos t, bool level) {
    HostTerminalState& s = state_;
    if (!s.receiving || s.rx_sample_at > t)
        return;
    std::uint64_t due = s.rx_frame.sample;
    Picos next = s.rx_sample_at;
    const unsigned last = s.rx_frame.last_sample();
    while (due <= last && next <= t) {
        ++due;
        next = due <= last ? sample_time(static_cast<unsigned>(due)) : kNever;
    }
    const FrameSampler::Verdict verdict = s.rx_frame.take_until(due, level);
    s.rx_sample_at = next;
    if (verdict == FrameSampler::Verdict::Sampling)
        return;
    if (verdict == FrameSampler::Verdict::Complete) {
        const HostReceivedByte byte{static_cast<std::uint8_t>(s.rx_frame.data), s.rx_start,
                                    sample_time(s.rx_frame.last_sample()), s.rx_frame.stop_low,
                                    s.rx_frame.noise};
        s.received_count += 1;
        s.framing_error_count += byte.framing_error ? 1 : 0;
        if (keep_received_)
            s.received.push_back(byte);
        if (listener_.received)
            listener_.received(byte);
    }
    // A start bit high again by its middle is a glitch: nothing was received.
    s.receiving = false;
    rx_frame_end_.cancel();
}

std::string HostTerminal::received_bytes() const {
    std::string out;
    out.reserve(state_.received.size());
    for (const HostReceivedByte& b : state_.received)
        out.push_back(static_cast<char>(b.value));
    return out;
}

void HostTerminal::end_step(Picos due) {
    state_.step += 1;
    begin_step(due);
}

}  // namespace vboard
