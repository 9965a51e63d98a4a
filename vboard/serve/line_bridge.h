#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "board/host_terminal.h"
#include "serve/session_record.h"
#include "serve/terminal_port.h"

namespace vboard {

// Joins a client on a TerminalPort to the host terminal on the board's line: the client's
// bytes are sent by the host, bit by bit, at the host's rate, and the bytes the host decodes
// from the board (framing errors and all) go to the client. With `follow_terminal` the host's
// rate is the speed the client set on its terminal (times the host's rate error), looked at
// before each send and each delivery, so a change applies from the next byte. Everything the
// host is given goes through apply() and to `record` as LineEntry, so a replay repeats it.
class LineBridge {
  public:
    using Recorder = std::function<void(const LineEntry&)>;

    // Gives the host its first rate (the terminal's when it follows it) at `now`.
    LineBridge(HostTerminal& host, TerminalPort& port, bool follow_terminal, Recorder record,
               Picos now);

    // Follows the terminal's rate, and hands the client what the host received since the
    // last call. Throws std::invalid_argument for a terminal speed the host cannot run at.
    void deliver(Picos now);
    // The client's bytes, sent from `now` on (after what the host is still sending).
    void send(std::span<const std::uint8_t> bytes, Picos now);
    // The rate a client asked for (nominal, in bit/s; times the host's rate error), from the
    // next byte on. Throws std::invalid_argument for a rate the host cannot run at.
    void set_rate(double baud, Picos now);

    // While `in_past` is true the board runs through its history (board/board_history.h):
    // the client's bytes and its speed (and a rate set) wait for the present, and the client is
    // handed only bytes it has not had. Back at the present, bytes received on a way the board did
    // not take before are handed on from where that way began.
    void hold_while(std::function<bool()> in_past) { in_past_ = std::move(in_past); }

  private:
    double rate_now() const;
    void give(LineEntry entry);

    HostTerminal& host_;
    TerminalPort& port_;
    bool follow_terminal_;
    double error_percent_;
    Recorder record_;
    std::size_t delivered_ = 0;  // of host_.received()
    std::function<bool()> in_past_;
    std::vector<std::uint8_t> waiting_;  // the client's, while the board is in the past
    std::optional<double> waiting_rate_;
};

}  // namespace vboard
