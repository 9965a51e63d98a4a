#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "serve/terminal_port.h"

namespace vboard {

// The access server's side of RFC 2217 (Telnet's COM-PORT-OPTION) for one client, as the
// board's serial line: it takes the client's Telnet stream apart into data bytes (IAC IAC
// undone) and requests among them, and says what to answer. SET-BAUDRATE sets the host's
// rate from the next byte (refused, answered with the rate kept, when `fixed`); the line is
// 8N1, so other data sizes, parities and stop sizes and any flow control are refused with a
// notice; BREAK on and off and DTR pass on (DTR asserted after being released resets the
// board, as a DTR wired to the reset pin through a capacitor does; a client starts with it
// asserted). Telnet options: BINARY, SUPPRESS-GO-AHEAD and COM-PORT-OPTION are agreed to,
// every other one refused; a subnegotiation longer than any of the protocol's is dropped.
class ComPortServer {
  public:
    // `baud`: the host's nominal rate now, what a query is told.
    ComPortServer(double baud, bool fixed, PortNotice notice);

    // Takes what the client sent: data onto activity.bytes, requests onto activity.requests
    // (their `after` counted in activity.bytes), and what to answer onto `reply`.
    void take(std::span<const std::uint8_t> input, PortActivity& activity,
              std::vector<std::uint8_t>& reply);
    // Whether the client asked for the bytes on their way to it to be dropped (PURGE-DATA of
    // the receive buffer) since the last call.
    bool take_purge();
    bool breaking() const { return break_; }  // a break the client began and has not ended

    // Data for the client as Telnet has it: each IAC doubled.
    static void escape(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);

  private:
    void negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& reply);
    void subnegotiation(PortActivity& activity, std::vector<std::uint8_t>& reply);
    std::uint8_t control(std::uint8_t value, PortActivity& activity);
    void refuse(const std::string& what);

    enum class Mode { Data, Command, Verb, Sub, SubCommand };
    Mode mode_ = Mode::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
    bool sub_overflow_ = false;
    bool after_cr_ = false;           // the data byte before was a CR (a NUL after it is Telnet's)
    std::array<bool, 256> ours_{};    // options this side does
    std::array<bool, 256> theirs_{};  // options the client does

    double baud_;
    bool fixed_;
    PortNotice notice_;
    bool dtr_ = true;
    bool rts_ = true;
    bool break_ = false;
    bool purge_ = false;
};

}  // namespace vboard
