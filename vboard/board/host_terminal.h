#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "chip/frame_driver.h"
#include "chip/frame_sampler.h"
#include "chip/signal.h"
#include "core/scheduler.h"
#include "core/stateful.h"
#include "core/time.h"

namespace vboard {

// The terminal's line rate: a nominal rate (any, fractional) and how far the host's clock is
// off, in percent (+1 runs 1 % fast).
struct HostLineRate {
    double baud = 115200.0;
    double error_percent = 0.0;

    double actual_baud() const { return baud * (1.0 + error_percent / 100.0); }

    bool operator==(const HostLineRate&) const = default;
};

// How the terminal hears the board's transmit line. `X16`, as a serial adapter or a PC's UART
// does: a 16x clock of the host's own rate sees the start bit's falling edge up to one tick
// late (the model takes the latest), and each bit is the majority of three samples around its
// middle (the chip's own receiver: FrameSampler). `Ideal`: one sample in the exact middle of
// each bit, a listener no real terminal is.
enum class HostReceiver : std::uint8_t { X16, Ideal };

std::string_view to_string(HostReceiver receiver);
// "x16" or "ideal"; std::nullopt for anything else.
std::optional<HostReceiver> host_receiver_named(std::string_view name);
// Where the receiver takes sample k of a frame (FrameSampler's numbering), in its own bit times
// after the frame's falling edge.
double sample_bits(HostReceiver receiver, unsigned sample);

// The band of UART2's rate error against the host's actual rate, in percent, in which both ends
// of the line decode back-to-back 8N1 frames, from where their receivers sample
// (FrameSampler, sample_bits): each bit's middle sample must fall within the sender's bit, and
// a frame must have ended at the receiver (its stop bit's last sample) before the sender's next
// start bit falls, 10 of the sender's bits after the frame's. UART2 receives the host's bytes
// (its RT clock starts on the edge: the stop bit's samples 9.5 and 9.5625 bits in) and the host
// the board's, as `receiver` says.
struct DecodeBand {
    double low, high;
};
DecodeBand decode_band(HostReceiver receiver);

// One bit of the rate's actual speed in picoseconds. Throws std::invalid_argument with a
// one-line message when the actual rate is not within 1 Bd to 10 GBd (or not a number).
double host_bit_time_ps(const HostLineRate& rate);

// One byte the terminal decoded from the board's transmit line.
struct HostReceivedByte {
    std::uint8_t value = 0;
    Picos start = 0;     // falling edge of the start bit
    Picos received = 0;  // middle of the stop bit, when the terminal has the byte
    bool framing_error = false;
    bool noise = false;  // its samples of a bit disagreed (never with the ideal receiver)

    bool operator==(const HostReceivedByte&) const = default;
};

// Bytes a send takes one at a time as it sends them (a file, standard input), so that a long
// stream is never held whole. next() is asked for each byte when the one before it goes onto
// the line; std::nullopt ends the send.
class HostByteSource {
  public:
    virtual ~HostByteSource() = default;
    virtual std::optional<std::uint8_t> next() = 0;
};

struct HostStep {
    std::vector<std::uint8_t> bytes;  // a send; empty for a wait (or a send from `source`)
    Picos gap = 0;                    // idle time before each byte but a send's first
    Picos wait = 0;                   // length of a wait
    double bit_ps = 0;                // the send's bit time: the terminal's when it was queued
    // A send of the source's bytes instead of `bytes`. Snapshots do not rewind it.
    std::shared_ptr<HostByteSource> source = nullptr;

    bool is_send() const { return !bytes.empty() || source; }

    bool operator==(const HostStep&) const = default;
};

struct HostTerminalState {
    HostLineRate rate;
    double bit_ps = 0;  // of `rate`

    // Transmitter: steps in order; the one at `step` is running while `sending`.
    std::vector<HostStep> steps;
    std::size_t step = 0;
    bool sending = false;
    Picos step_start = 0;
    std::size_t byte = 0;    // byte of the running send
    std::uint8_t ahead = 0;  // a source's next byte, taken when the one before went out
    LineFrame tx_line;       // that byte's frame on its way onto the line

    // Receiver.
    HostReceiver receiver = HostReceiver::X16;
    bool receiving = false;
    Picos rx_start = 0;
    double rx_bit_ps = 0;  // the frame's bit time: the terminal's when it began
    FrameSampler rx_frame;
    Picos rx_sample_at = 0;  // the time of the frame's next sample
    std::uint64_t received_count = 0;
    std::uint64_t framing_error_count = 0;
    std::vector<HostReceivedByte> received;  // while the terminal keeps them

    bool operator==(const HostTerminalState&) const = default;
    // All but the receiver's times and the bytes received (and their counts).
    auto without_times() const {
        return std::tie(rate, bit_ps, steps, step, sending, step_start, byte, ahead, tx_line,
                        receiver, receiving, rx_bit_ps, rx_frame);
    }
};

// The terminal on the far end of the serial line. It drives `to_board` with 8N1 frames at its
// own rate and decodes `from_board` at the same rate as a real terminal does: a falling edge
// starts a frame, each bit is sampled as its receiver (HostReceiver) does, a low stop bit is a
// framing error (the byte is still reported). Every bit edge of a send lies at start + round(k x
// bit time), so long sends do not drift. docs/host_terminal.md has the details.
class HostTerminal final : public SignalWatcher, public StatefulAs<HostTerminalState> {
  public:
    // Throws std::invalid_argument when the actual rate is not within 1 Bd to 10 GBd.
    HostTerminal(Scheduler& scheduler, Signal& to_board, Signal& from_board, HostLineRate rate);

    HostLineRate rate() const { return state_.rate; }
    double bit_time_ps() const { return state_.bit_ps; }
    // A new rate, as a terminal whose speed is changed: sends queued from now on go out at it,
    // and frames that start from now on are decoded at it; what is already queued or being
    // received keeps the rate it had. Throws std::invalid_argument as the constructor does.
    void set_rate(HostLineRate rate);
    HostReceiver receiver() const { return state_.receiver; }
    // Frames that start from now on are heard so.
    void set_receiver(HostReceiver receiver) { state_.receiver = receiver; }

    // Told of what the terminal does as it does it: each byte received (at the middle of its
    // stop bit), each byte it begins to send (at its start bit's falling edge, with its time),
    // each change of its rate. A jump over repeating periods tells none of the periods skipped.
    struct Listener {
        std::function<void(const HostReceivedByte&)> received;
        std::function<void(std::uint8_t byte, Picos at)> sent;
        std::function<void(HostLineRate rate)> rate_changed;
    };
    void listen(Listener listener) { listener_ = std::move(listener); }

    // Steps run in the order given; a step starts when the one before it has finished (a
    // send when its last stop bit is complete), the first one at the time it is queued. A
    // send right after a send starts one gap after it: the gap lies between every two bytes.
    void send(std::span<const std::uint8_t> bytes, Picos gap = 0);
    void send(std::string_view text, Picos gap = 0);
    void send(std::shared_ptr<HostByteSource> source, Picos gap = 0);
    void wait(Picos duration);
    bool busy() const { return state_.sending; }
    // The bytes of the sends queued that have not gone onto the line yet (a source's not
    // counted: it is read as it goes).
    std::size_t queued_bytes() const;
    // Called at the simulated time the last step queued ends (configuration, not state).
    void on_idle(std::function<void(Picos at)> callback) { on_idle_ = std::move(callback); }

    // The bytes received, kept unless keep_received(false) said otherwise: a long run's
    // record grows with it, and the board's event stream tells each byte as it comes. The
    // counts are kept either way.
    void keep_received(bool keep) { keep_received_ = keep; }
    const std::vector<HostReceivedByte>& received() const { return state_.received; }
    std::string received_bytes() const;  // the values, in order
    std::uint64_t received_count() const { return state_.received_count; }
    std::uint64_t framing_errors() const { return state_.framing_error_count; }

    void on_signal(const Signal& signal, bool level, Picos at) override;
    // The receiver samples from the edges it is given, so it takes them late, except while no
    // frame is being received: a falling edge starts one.
    bool needs_each_edge(const Signal&) const override { return !state_.receiving; }
    // What it does next waits for its own events and the board's edges: it repeats when its
    // steps and its receiver are as they were (a step it waits in, or a byte it sends, goes on
    // at its event), but for the times of the last frame it received, each unchanged or one
    // period later, and the bytes received in the period. `repeat` receives those again, each
    // period as much later, in order.
    bool repeats(const std::any& earlier, const Period& period) const override;
    void repeat(const std::any& earlier, const Period& period, std::uint64_t count) override;
    bool follows_repeats() const override { return true; }

  private:
    void queue(HostStep step);
    void begin_step(Picos at);
    bool take_ahead(const HostStep& step);  // a source's next byte into `ahead`; false at its end
    Picos after_gaps(const HostStep& step, std::size_t byte) const;  // byte's start, less its bits
    Picos edge_time(std::size_t byte, unsigned bit) const;
    void start_byte();
    Picos sample_time(unsigned sample) const;
    void sample_until(Picos t, bool level);
    static Picos after(Picos start, double bits, double bit_ps);
    void end_step(Picos due);

    Scheduler& scheduler_;
    Listener listener_;
    bool keep_received_ = true;  // configuration, not state
    std::function<void(Picos)> on_idle_;
    Signal& to_board_;
    Signal& from_board_;
    FrameDriver tx_line_{scheduler_, to_board_, state_.tx_line};
    Timer byte_start_{scheduler_, [this](Picos) { start_byte(); }};
    Timer step_end_{scheduler_, [this](Picos due) { end_step(due); }};
    Timer rx_frame_end_{scheduler_, [this](Picos due) { sample_until(due, from_board_.level()); }};
};

}  // namespace vboard
