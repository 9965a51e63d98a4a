#include "serve/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace vboard {

namespace {

// An IPv4 or IPv6 socket address for a numeric address, or nothing.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t size = 0;
};

std::optional<SocketAddress> socket_address(const std::string& address, std::uint16_t port) {
    SocketAddress a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        a.size = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        a.size = sizeof(sockaddr_in6);
    } else {
        return std::nullopt;
    }
    return a;
}

}  // namespace

std::string describe(const sockaddr_storage& s) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (s.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&s);
        inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
        return fmt::format("[{}]:{}", text.data(), ntohs(v6->sin6_port));
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&s);
    inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
    return fmt::format("{}:{}", text.data(), ntohs(v4->sin_port));
}

std::optional<TcpEndpoint> parse_tcp_endpoint(std::string_view text) {
    TcpEndpoint endpoint;
    std::string_view port = text;
    if (text.starts_with('[')) {
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos)
            return std::nullopt;
        endpoint.address = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        endpoint.address = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
        if (endpoint.address.find(':') != std::string::npos)
            return std::nullopt;  // an IPv6 address goes in brackets
    }
    const auto [end, error] =
        std::from_chars(port.data(), port.data() + port.size(), endpoint.port);
    if (port.empty() || error != std::errc() || end != port.data() + port.size())
        return std::nullopt;
    if (!socket_address(endpoint.address, endpoint.port))
        return std::nullopt;
    return endpoint;
}

TcpListener listen_tcp(const TcpEndpoint& endpoint, std::string_view purpose) {
    const auto address = socket_address(endpoint.address, endpoint.port);
    const std::string for_purpose = purpose.empty() ? "" : fmt::format(" for {}", purpose);
    if (!address)
        throw std::runtime_error(fmt::format("cannot listen on {}{}: not a numeric address",
                                             endpoint.address, for_purpose));
    const std::string asked = describe(address->storage);
    int fd = socket(address->storage.ss_family, SOCK_STREAM | kTcpSocketFlags, 0);
    const int on = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address->storage), address->size) != 0 ||
        listen(fd, 1) != 0) {
        const std::string reason = std::strerror(errno);
        if (fd >= 0)
            close(fd);
        throw std::runtime_error(
            fmt::format("cannot listen on {}{}: {}", asked, for_purpose, reason));
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    return {fd, describe(bound)};
}

}  // namespace vboard
