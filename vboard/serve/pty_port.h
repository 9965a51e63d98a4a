#pragma once

#include <string>

#include "serve/pending_output.h"
#include "serve/terminal_port.h"

namespace vboard {

// The board's serial line as a pseudo-terminal: a client (picocom, minicom, screen, pyserial)
// opens the slave, sets its speed and types. The slave starts in raw mode at the kernel's
// default speed (38400). A client is there while the slave is open; when the last one closes
// it, the client has hung up and what either side had not read yet is discarded; `notice` is
// told of each client that comes and goes.
class PtyPort final : public TerminalPort {
  public:
    // Opens the pseudo-terminal; when `link` is not empty, makes it a symbolic link to the
    // slave (replacing a symbolic link already there, never any other file). Throws
    // std::runtime_error with a one-line reason.
    PtyPort(const std::string& link, PortNotice notice);
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;
    // Closes the pseudo-terminal and removes the link when it still points to the slave.
    ~PtyPort() override;

    const std::string& slave_name() const { return slave_; }

    ClientVia via() const override { return ClientVia::Pty; }
    PortActivity wait(std::chrono::nanoseconds timeout) override;
    void write(std::span<const std::uint8_t> bytes) override;
    bool connected() const override { return connected_; }
    std::optional<double> client_rate() const override;
    std::uint64_t dropped() const override { return output_.dropped(); }

  private:
    bool slave_open() const;
    void read_input(PortActivity& activity);
    void hang_up(PortActivity& activity);
    long write_some(const std::uint8_t* data, std::size_t size) const;

    PortNotice notice_;
    int master_ = -1;
    std::string slave_;
    std::string link_;
    bool connected_ = false;
    PendingOutput output_;
};

}  // namespace vboard
