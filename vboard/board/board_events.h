#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "board/host_terminal.h"
#include "core/diagnostics.h"
#include "core/stateful.h"
#include "core/time.h"

namespace vboard {

// What the board tells the outside world, each with its simulated time (BoardEvent::t).
// docs/events.md gives each kind's JSON line.

// The first event of a stream: what runs, at which host rate.
struct HelloEvent {
    std::string firmware;
    HostLineRate host;
};
// The host terminal received a byte: t is the middle of its stop bit, `start` its start bit's
// falling edge.
struct RxEvent {
    std::uint8_t byte = 0;
    Picos start = 0;
    bool framing_error = false;
};
// The host began sending a byte: t is its start bit's falling edge.
struct TxEvent {
    std::uint8_t byte = 0;
};
// An edge of one of the LED pins, PTC0 to PTC3.
struct PinEvent {
    std::string pin;  // "PTC0"
    bool level = false;
};
// The firmware's auto-baud result, when it has set UART2 up.
struct DetectEvent {
    std::optional<std::uint16_t> count;  // the low run measured; none without the variable
    std::optional<std::uint32_t> rate;   // the rate the firmware chose
    unsigned divisor = 0;                // UART2's SBR
    std::optional<double> uart_baud;     // the rate UART2 runs at; none while it is stopped
};
struct DiagnosticEvent {
    Severity level = Severity::Warning;
    std::string text;
};
enum class ClientVia : std::uint8_t { Pty, Tcp, Stdio, Gdb, Web };
struct ClientEvent {
    ClientVia via = ClientVia::Tcp;
    bool connected = true;
    std::string peer;
};
// Who reset the chip: the start of the run, a client (the stdio escape key, SIGUSR1, DTR, GDB,
// the page, Python), the watchdog, the firmware itself (SYSRESETREQ: "software"), or the reset
// pin as a program that holds the board pulls it ("pin").
enum class ResetCause : std::uint8_t {
    Start,
    Stdio,
    Signal,
    Dtr,
    Gdb,
    Web,
    Python,
    Watchdog,
    Software,
    Pin
};
struct ResetEvent {
    ResetCause cause = ResetCause::Start;
};
// The host's rate changed.
struct HostRateEvent {
    HostLineRate rate;
};
enum class RunState : std::uint8_t { Running, Halted, Paused, Ended };
struct RunEvent {
    RunState state = RunState::Running;
    std::optional<double> factor;  // real-time factor; none when unpaced
};

using BoardEventKind =
    std::variant<HelloEvent, RxEvent, TxEvent, PinEvent, DetectEvent, DiagnosticEvent, ClientEvent,
                 ResetEvent, HostRateEvent, RunEvent>;

struct BoardEvent {
    Picos t = 0;  // simulated time since power-on
    BoardEventKind kind;
};

std::string_view to_string(ClientVia via);
std::string_view to_string(ResetCause cause);
std::string_view to_string(RunState state);

class EventSink {
  public:
    virtual void on_event(const BoardEvent& event) = 0;
    // Whether it is told again what a restored board does again (a script that keeps its
    // own record and takes it back with the board): by default it is not.
    virtual bool follows_restores() const { return false; }

  protected:
    ~EventSink() = default;
};

struct EventStreamState {
    std::uint64_t repeatable = 0;  // events of the board's lines published (rx, tx, pin)
    std::uint64_t others = 0;      // other events of the board itself published
};

// Every event of one board, delivered to each subscriber at once, in the order published:
// in time order, at the moment each happens in simulated time.
//
// The stream is one of the board's snapshot parts. A jump over repeating periods
// (core/periodic_skip.h) runs none of the periods it skips: the stream keeps the last kKept
// events of the board's lines, and the jump has it publish a period's events again, each period
// as much later, so that each event of a skipped period comes out once, in time order. A period
// with more of them than that, or with an event of another kind the board made itself (a
// diagnostic, a reset, the detection), is not jumped over. Events from outside the board (a
// client, the run's state) belong to no period.
//
// A restore takes the board back in time, but not what its subscribers were told: events up to
// the latest one delivered are not delivered again while the board runs where it ran before,
// except to a sink that follows restores.
class EventStream final : public Stateful {
  public:
    static constexpr std::size_t kKept = 4096;

    void subscribe(EventSink& sink);
    void unsubscribe(EventSink& sink);
    bool has_subscribers() const { return !sinks_.empty(); }
    void publish(BoardEvent event);

    std::any save_state() const override { return state_; }
    void restore_state(const std::any& state) override;
    bool repeats(const std::any& earlier, const Period& period) const override;
    void repeat(const std::any& earlier, const Period& period, std::uint64_t count) override;

  private:
    void deliver(const BoardEvent& event);

    EventStreamState state_;
    std::vector<EventSink*> sinks_;
    std::vector<BoardEvent> kept_;      // the repeatable event n at n % kKept
    Picos delivered_until_ = 0;         // the latest time delivered
    std::uint64_t at_latest_ = 0;       // events delivered at that time
    bool after_restore_ = false;        // events up to delivered_until_ are not delivered again
    std::uint64_t at_latest_left_ = 0;  // of those at delivered_until_, still to pass over
};

}  // namespace vboard
