#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serve/pending_output.h"
#include "serve/terminal_port.h"

namespace vboard {

// Where a TCP port listens: a numeric IPv4 or IPv6 address and a port (0: any free one).
struct TcpEndpoint {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
};

// "PORT", "ADDR:PORT" or "[IPv6]:PORT", the address numeric (no name is looked up); the
// address is 127.0.0.1 when not given. std::nullopt for anything else.
std::optional<TcpEndpoint> parse_tcp_endpoint(std::string_view text);

// The board's serial line served to one TCP client at a time (nc, socat, a script): what it
// sends goes to the board, what the board sends goes to it, as raw bytes. A second client is
// told so in one line and closed; when the client closes, the next one may connect.
class TcpPort final : public TerminalPort {
  public:
    // Listens; throws std::runtime_error with a one-line reason (address in use, say).
    TcpPort(const TcpEndpoint& endpoint, PortNotice notice);
    TcpPort(const TcpPort&) = delete;
    TcpPort& operator=(const TcpPort&) = delete;
    ~TcpPort() override;

    // The address and port listened on, "127.0.0.1:5000" ("[::1]:5000"), the port as bound.
    const std::string& where() const { return where_; }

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
    int listener_ = -1;
    int client_ = -1;
    std::string where_;
    PendingOutput output_;
};

}  // namespace vboard
