#include "serve/tcp_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "serve/poll_wait.h"

namespace vboard {

namespace {

constexpr std::string_view kRefusal = "vboard: the serial line already has a client\r\n";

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

// "127.0.0.1:5000" or "[::1]:5000".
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

constexpr int kSocketFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;

}  // namespace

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

TcpPort::TcpPort(const TcpEndpoint& endpoint, PortNotice notice) : notice_(std::move(notice)) {
    const auto address = socket_address(endpoint.address, endpoint.port);
    if (!address)
        throw std::runtime_error(
            fmt::format("cannot listen on {}: not a numeric address", endpoint.address));
    const std::string asked = describe(address->storage);
    listener_ = socket(address->storage.ss_family, SOCK_STREAM | kSocketFlags, 0);
    const int on = 1;
    if (listener_ < 0 || setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener_, reinterpret_cast<const sockaddr*>(&address->storage), address->size) != 0 ||
        listen(listener_, 1) != 0) {
        const std::string reason = std::strerror(errno);
        if (listener_ >= 0)
            close(listener_);
        throw std::runtime_error(fmt::format("cannot listen on {}: {}", asked, reason));
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &size);
    where_ = describe(bound);
}

TcpPort::~TcpPort() {
    if (client_ >= 0)
        close(client_);
    close(listener_);
}

PortActivity TcpPort::wait(std::chrono::nanoseconds timeout) {
    PortActivity activity;
    std::array<pollfd, 2> fds{pollfd{listener_, POLLIN, 0}, pollfd{client_, 0, 0}};
    fds[1].events = static_cast<short>(POLLIN | (output_.empty() ? 0 : POLLOUT));
    const std::size_t count = client_ >= 0 ? 2 : 1;
    if (poll_wait({fds.data(), count}, timeout) == 0)
        return activity;
    if (count == 2) {
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            read_input(activity);
        if (client_ >= 0 && (fds[1].revents & POLLOUT) != 0)
            output_.flush(
                [this](const std::uint8_t* d, std::size_t n) { return write_some(d, n); });
    }
    if ((fds[0].revents & POLLIN) != 0)
        accept_client(activity);
    return activity;
}

void TcpPort::accept_client(PortActivity& activity) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &size, kSocketFlags);
    if (fd < 0)
        return;  // gone again before it was accepted
    if (client_ >= 0) {
        (void)send(fd, kRefusal.data(), kRefusal.size(), MSG_NOSIGNAL);
        close(fd);
        notice_(fmt::format("refused a second client from {}", describe(peer)));
        return;
    }
    client_ = fd;
    activity.connected = true;
    notice_(fmt::format("client connected from {}", describe(peer)));
}

void TcpPort::read_input(PortActivity& activity) {
    std::array<std::uint8_t, 4096> buffer;
    for (;;) {
        const ssize_t n = recv(client_, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            activity.bytes.insert(activity.bytes.end(), buffer.begin(), buffer.begin() + n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            hang_up(activity);
        return;
    }
}

void TcpPort::hang_up(PortActivity& activity) {
    close(client_);
    client_ = -1;
    output_.clear();
    activity.hung_up = true;
    notice_("client hung up");
}

long TcpPort::write_some(const std::uint8_t* data, std::size_t size) const {
    return send(client_, data, size, MSG_NOSIGNAL);
}

void TcpPort::write(std::span<const std::uint8_t> bytes) {
    if (client_ < 0)
        return;
    output_.write(bytes, [this](const std::uint8_t* d, std::size_t n) { return write_some(d, n); });
}

}  // namespace vboard
