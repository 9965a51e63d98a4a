#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "serve/raw_terminal.h"
#include "serve/terminal_port.h"

namespace vboard {

// The board's serial line on the terminal vboard runs in, as a serial monitor has it: standard
// input in raw mode (restored at the end and on signals, RawTerminal), every key sent to the
// board as typed, the board's bytes written to standard output as they come. Ctrl-A starts a
// command: x quit, r reset the board, b a break, s a status line, u and d the next standard
// rate up or down, h help; Ctrl-A Ctrl-A sends a Ctrl-A. The board's line feeds are shown as
// CR LF unless `crlf` is false (output written elsewhere than the terminal is never changed).
// The terminal is the one client, there from the start.
class StdioPort final : public TerminalPort {
  public:
    // `baud`: the host's nominal rate, which u and d step from. Throws std::runtime_error
    // when standard input is not a terminal.
    StdioPort(bool crlf, double baud, PortNotice notice);

    ClientVia via() const override { return ClientVia::Stdio; }
    PortActivity wait(std::chrono::nanoseconds timeout) override;
    void write(std::span<const std::uint8_t> bytes) override;
    bool connected() const override { return true; }
    std::optional<double> client_rate() const override { return std::nullopt; }
    std::uint64_t dropped() const override { return 0; }

    // One line for the user on stderr, "vboard: " and the line, ended for a raw terminal.
    static void tell(const std::string& line);

  private:
    // Where the keys of one read go: bytes for the board and requests among them; the state
    // between reads is whether Ctrl-A came last.
    void take_keys(std::span<const std::uint8_t> keys, PortActivity& activity);

    RawTerminal raw_;
    PortNotice notice_;
    double baud_;
    bool escaped_ = false;
    bool announced_ = false;
};

}  // namespace vboard
