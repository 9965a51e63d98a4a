#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serve/pending_output.h"
#include "serve/tcp_listener.h"
#include "serve/terminal_port.h"

namespace vboard {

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
