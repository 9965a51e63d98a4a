#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vboard {

// Where a TCP port listens: a numeric IPv4 or IPv6 address and a port (0: any free one).
struct TcpEndpoint {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
};

// "PORT", "ADDR:PORT" or "[IPv6]:PORT", the address numeric (no name is looked up); the
// address is 127.0.0.1 when not given. std::nullopt for anything else.
std::optional<TcpEndpoint> parse_tcp_endpoint(std::string_view text);

// The flags of the listening socket and of the clients accepted from it.
inline constexpr int kTcpSocketFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;

// A socket listening for one client at a time (its backlog is 1), and where: "127.0.0.1:5000"
// or "[::1]:5000", the port as bound.
struct TcpListener {
    int fd = -1;
    std::string where;
};

// Listens at `endpoint` (SO_REUSEADDR, kTcpSocketFlags); throws std::runtime_error with a
// one-line reason, "cannot listen on 127.0.0.1:5000: Address already in use", with " for
// PURPOSE" after the address when `purpose` is given.
TcpListener listen_tcp(const TcpEndpoint& endpoint, std::string_view purpose = {});

// "127.0.0.1:5000" or "[::1]:5000".
std::string describe(const sockaddr_storage& address);

}  // namespace vboard
