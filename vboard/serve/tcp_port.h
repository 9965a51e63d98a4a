#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serve/com_port_server.h"
#include "serve/pending_output.h"
#include "serve/tcp_listener.h"
#include "serve/terminal_port.h"

namespace vboard {

// The board's serial line served to one TCP client at a time (nc, socat, a script): what it
// sends goes to the board, what the board sends goes to it, as raw bytes, or with `rfc2217`
// as Telnet with RFC 2217's COM port control (ComPortServer, one for each client). A second
// client is told so in one line and closed; when the client closes, the next one may connect.
class TcpPort final : public TerminalPort {
  public:
    // RFC 2217: the host's nominal rate to begin with, and whether it is fixed (--baud).
    struct Rfc2217 {
        double baud = 0;
        bool fixed = false;
    };

    // Listens; throws std::runtime_error with a one-line reason (address in use, say).
    TcpPort(const TcpEndpoint& endpoint, PortNotice notice,
            std::optional<Rfc2217> rfc2217 = std::nullopt);
    TcpPort(const TcpPort&) = delete;
    TcpPort& operator=(const TcpPort&) = delete;
    ~TcpPort() override;

    // The address and port listened on, "127.0.0.1:5000" ("[::1]:5000"), the port as bound.
    const std::string& where() const { return where_; }

    ClientVia via() const override { return ClientVia::Tcp; }
    PortActivity wait(std::chrono::nanoseconds timeout) override;
    void write(std::span<const std::uint8_t> bytes) override;
    bool connected() const override { return client_ >= 0; }
    std::optional<double> client_rate() const override { return std::nullopt; }
    std::uint64_t dropped() const override { return output_.dropped(); }

  private:
    void accept_client(PortActivity& activity);
    void read_input(PortActivity& activity);
    void hang_up(PortActivity& activity);
    long write_some(const std::uint8_t* data, std::size_t size) const;

    PortNotice notice_;
    std::optional<Rfc2217> rfc2217_;
    std::optional<ComPortServer> com_;  // the client's, with rfc2217_
    int listener_ = -1;
    int client_ = -1;
    std::string peer_;  // the client's address
    std::string where_;
    PendingOutput output_;
};

}  // namespace vboard
