#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "board/board_events.h"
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
class LineBridge final : public EventSink {
  public:
    using Recorder = std::function<void(const LineEntry&)>;

    // Gives the host its first rate (the terminal's when it follows it) at `now`; hears the
    // bytes the host receives on the board's `events`.
    LineBridge(HostTerminal& host, EventStream& events, TerminalPort& port, bool follow_terminal,
               Recorder record, Picos now);
    LineBridge(const LineBridge&) = delete;
    LineBridge& operator=(const LineBridge&) = delete;
    ~LineBridge();

    void on_event(const BoardEvent& event) override;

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
    // handed only bytes it has not had: the event stream tells nothing twice (a byte the board
    // receives again at a time it has told, on a way it did not take before, is not handed on).
    void hold_while(std::function<bool()> in_past) { in_past_ = std::move(in_past); }

  private:
    double rate_now() const;
    void give(LineEntry entry);

    HostTerminal& host_;
    EventStream& events_;
    TerminalPort& port_;
    bool follow_terminal_;
    double error_percent_;
    Recorder record_;
    std::vector<std::uint8_t> received_;  // since the last delivery
    std::function<bool()> in_past_;
    std::vector<std::uint8_t> waiting_;  // the client's, while the board is in the past
    std::optional<double> waiting_rate_;
};

}  // namespace vboard
