#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board/board_events.h"
#include "core/time.h"

namespace vboard {

// What a client asked of the line or the board besides bytes.
struct PortRequest {
    enum class Kind {
        Rate,      // the host's nominal rate from the next byte on: `baud`
        Break,     // the line from the host low for `width` (kNever: until BreakOff)
        BreakOff,  // the end of a break without a width
        Reset,     // the chip's reset
        Status,    // a line about the board for the user
        Quit,      // the end of the run
    };
    Kind kind = Kind::Status;
    std::size_t after = 0;  // how many of the activity's bytes the client sent before it
    double baud = 0;
    Picos width = 0;
    ResetCause cause = ResetCause::Pin;  // of a Reset

    bool operator==(const PortRequest&) const = default;
};

// A client that came or went.
struct ClientChange {
    bool connected = true;
    std::string peer;  // who: "127.0.0.1:41234", "/dev/pts/3"
};

// What a wait on a port saw.
struct PortActivity {
    std::vector<std::uint8_t> bytes;    // what the client sent, in order
    std::vector<PortRequest> requests;  // in order, among the bytes
    std::vector<ClientChange> clients;  // in order

    bool hung_up() const {
        return std::ranges::any_of(clients, [](const ClientChange& c) { return !c.connected; });
    }
};

// One line for the user (stderr), as "vboard: ..." without the prefix.
using PortNotice = std::function<void(const std::string&)>;

// The far end of the board's serial line as a byte stream to a client outside: a
// pseudo-terminal (PtyPort), a TCP connection (TcpPort) or the terminal vboard runs in
// (StdioPort). One client at a time. What the board
// sends while no client is there is lost, as on a line nobody listens to.
class TerminalPort {
  public:
    virtual ~TerminalPort() = default;

    // What kind of client it has, as its client events name it.
    virtual ClientVia via() const = 0;

    // Waits up to `timeout` for the client (or a client arriving or leaving) and returns at once
    // when there is something; a signal ends the wait early. Sends pending output meanwhile.
    virtual PortActivity wait(std::chrono::nanoseconds timeout) = 0;
    // Hands bytes to the client without blocking; what it cannot take yet waits in a bounded
    // buffer, and what does not fit there is dropped and counted.
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    virtual bool connected() const = 0;
    // The line rate the client set on its terminal, in bit/s; std::nullopt for a port without
    // one (TCP) or while the client has set none (speed 0).
    virtual std::optional<double> client_rate() const = 0;
    // Bytes for the client that were dropped because it did not read them in time.
    virtual std::uint64_t dropped() const = 0;

    // While held, wait() takes nothing the client sends (a hang-up still shows): it stays with
    // the pseudo-terminal or the socket, whose buffer fills until the client's writes wait. A
    // wait that takes input takes at most kInputBlock bytes.
    void hold_input(bool hold) { input_held_ = hold; }
    static constexpr std::size_t kInputBlock = 4096;

  protected:
    bool input_held() const { return input_held_; }

  private:
    bool input_held_ = false;
};

}  // namespace vboard
