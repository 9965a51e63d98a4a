#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serve/rsp_packet.h"

namespace vboard::test {

// A bare client of GDB's remote protocol on a loopback TCP port, for tests that send what
// GDB would not. Every wait is bounded.
class RspClient {
  public:
    // Connects to 127.0.0.1:port, trying again for up to `patience` (the server may not be
    // listening or accepting yet).
    explicit RspClient(std::uint16_t port,
                       std::chrono::milliseconds patience = std::chrono::seconds(10));
    ~RspClient();
    RspClient(const RspClient&) = delete;
    RspClient& operator=(const RspClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    void send_raw(std::string_view bytes);
    void send_packet(std::string_view payload) { send_raw(frame_packet(payload)); }
    // The next reply packet's payload, skipping acknowledgements; std::nullopt when none
    // comes in `timeout` or the server closed the connection.
    std::optional<std::string> reply(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The next acknowledgement or packet start ('+', '-', '$'), or std::nullopt.
    std::optional<char> next_byte(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // send_packet, then reply().
    std::optional<std::string> ask(std::string_view payload);
    // True when the server has closed the connection (waits up to `timeout`).
    bool closed_by_server(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void close();

  private:
    // The next byte: from what the last recv brought, or from a new one (a reply comes in one
    // or a few reads instead of a read per byte).
    std::optional<char> read_byte(std::chrono::milliseconds timeout);

    int fd_ = -1;
    std::array<char, 4096> buffer_{};
    std::string_view received_;  // what is left of the last recv, in buffer_
    RspDecoder decoder_{1 << 20};
};

}  // namespace vboard::test
