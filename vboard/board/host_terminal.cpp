#include "board/host_terminal.h"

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

double checked_bit_time(const HostLineRate& rate) {
    const double baud = rate.actual_baud();
    if (!std::isfinite(baud) || !(baud >= kMinBaud && baud <= kMaxBaud)) {
        throw std::invalid_argument(
            fmt::format("host terminal: a rate of {} Bd with an error of {} % is outside 1 Bd "
                        "to 10 GBd",
                        rate.baud, rate.error_percent));
    }
    return static_cast<double>(kPicosPerSecond) / baud;
}

}  // namespace

HostTerminal::HostTerminal(Scheduler& scheduler, Signal& to_board, Signal& from_board,
                           HostLineRate rate)
    : scheduler_(scheduler),
      to_board_(to_board),
      from_board_(from_board),
      rate_(rate),
      bit_ps_(checked_bit_time(rate)) {
    from_board_.watch(*this);
}

Picos HostTerminal::after(Picos start, double bits) const {
    return deadline_after(start, static_cast<Picos>(std::llround(bits * bit_ps_)));
}

// ---- Sending ----

void HostTerminal::send(std::span<const std::uint8_t> bytes, Picos gap) {
    if (bytes.empty())
        return;
    queue(HostStep{{bytes.begin(), bytes.end()}, gap, 0});
}

void HostTerminal::send(std::string_view text, Picos gap) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    send(std::span<const std::uint8_t>(data, text.size()), gap);
}

void HostTerminal::send(std::shared_ptr<HostByteSource> source, Picos gap) {
    queue(HostStep{{}, gap, 0, std::move(source)});
}

void HostTerminal::wait(Picos duration) {
    queue(HostStep{{}, 0, duration});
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
        return;
    }
    s.sending = true;
    s.byte = 0;
    s.bit = 0;
    const HostStep& step = s.steps[s.step];
    if (!step.is_send()) {
        s.step_start = at;
        scheduler_.schedule(deadline_after(at, step.wait), *this, kStepEnd);
        return;
    }
    const bool after_send = s.step > 0 && s.steps[s.step - 1].is_send();
    s.step_start = after_send ? deadline_after(at, step.gap) : at;
    if (step.source && !take_ahead(step)) {
        scheduler_.schedule(at, *this, kStepEnd);  // an empty stream
        return;
    }
    scheduler_.schedule(s.step_start, *this, kTxEdge);
}

bool HostTerminal::take_ahead(const HostStep& step) {
    const std::optional<std::uint8_t> b = step.source->next();
    if (b)
        state_.ahead = *b;
    return b.has_value();
}

// Byte j of a send starts j gaps and 10 x j bit times after the send began. A gap or a wait
// that would end beyond the clock's range ends never, so what follows it is never sent.
Picos HostTerminal::edge_time(std::size_t byte, unsigned bit) const {
    const HostStep& step = state_.steps[state_.step];
    const Picos gaps = step.gap != 0 && byte > kNever / step.gap ? kNever : byte * step.gap;
    return after(deadline_after(state_.step_start, gaps),
                 static_cast<double>(byte * kFrameBits + bit));
}

void HostTerminal::tx_edge(Picos due) {
    HostTerminalState& s = state_;
    const HostStep& step = s.steps[s.step];
    const unsigned k = s.bit;
    if (k == 0)
        s.value = step.source ? s.ahead : step.bytes[s.byte];
    const bool level = k == 0 ? false : k == kStopBit ? true : ((s.value >> (k - 1)) & 1);
    to_board_.set(level, due);
    if (k < kStopBit) {
        s.bit = k + 1;
        scheduler_.schedule(edge_time(s.byte, s.bit), *this, kTxEdge);
    } else if (step.source ? take_ahead(step) : s.byte + 1 < step.bytes.size()) {
        s.byte += 1;
        s.bit = 0;
        scheduler_.schedule(edge_time(s.byte, 0), *this, kTxEdge);
    } else {
        scheduler_.schedule(edge_time(s.byte, kFrameBits), *this, kStepEnd);
    }
}

// ---- Receiving ----

void HostTerminal::on_signal(const Signal& signal, bool level, Picos at) {
    (void)signal;
    HostTerminalState& s = state_;
    if (level || s.receiving)
        return;
    s.receiving = true;
    s.rx_start = at;
    s.rx_bit = 0;
    s.rx_data = 0;
    scheduler_.schedule(after(at, 0.5), *this, kRxSample);
}

void HostTerminal::rx_sample(Picos due) {
    HostTerminalState& s = state_;
    const bool level = from_board_.level();
    const unsigned k = s.rx_bit;
    if (k == 0 && level) {
        s.receiving = false;  // high again at mid-bit: a glitch, not a start bit
        return;
    }
    if (k >= 1 && k < kStopBit && level)
        s.rx_data |= static_cast<std::uint8_t>(1U << (k - 1));
    if (k == kStopBit) {
        s.received.push_back(HostReceivedByte{s.rx_data, s.rx_start, due, !level});
        s.receiving = false;
        return;
    }
    s.rx_bit = k + 1;
    scheduler_.schedule(after(s.rx_start, s.rx_bit + 0.5), *this, kRxSample);
}

std::string HostTerminal::received_bytes() const {
    std::string out;
    out.reserve(state_.received.size());
    for (const HostReceivedByte& b : state_.received)
        out.push_back(static_cast<char>(b.value));
    return out;
}

std::size_t HostTerminal::framing_errors() const {
    std::size_t n = 0;
    for (const HostReceivedByte& b : state_.received)
        n += b.framing_error ? 1 : 0;
    return n;
}

void HostTerminal::on_event(std::uint32_t tag, Picos due) {
    switch (tag) {
        case kTxEdge:
            tx_edge(due);
            break;
        case kStepEnd:
            state_.step += 1;
            begin_step(due);
            break;
        case kRxSample:
            rx_sample(due);
            break;
        default:
            break;
    }
}

}  // namespace vboard
