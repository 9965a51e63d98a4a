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
#include "serve/tcp_listener.h"

namespace vboard {

namespace {

constexpr std::string_view kRefusal = "vboard: the serial line already has a client\r\n";

}  // namespace

TcpPort::TcpPort(const TcpEndpoint& endpoint, PortNotice notice, std::optional<Rfc2217> rfc2217)
    : notice_(std::move(notice)), rfc2217_(rfc2217) {
    const TcpListener listener = listen_tcp(endpoint);
    listener_ = listener.fd;
    where_ = listener.where;
}

TcpPort::~TcpPort() {
    if (client_ >= 0)
        close(client_);
    close(listener_);
}

PortActivity TcpPort::wait(std::chrono::nanoseconds timeout) {
    PortActivity activity;
    std::array<pollfd, 2> fds{pollfd{listener_, POLLIN, 0}, pollfd{client_, 0, 0}};
    fds[1].events =
        static_cast<short>((input_held() ? 0 : POLLIN) | (output_.empty() ? 0 : POLLOUT));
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
    const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &size, kTcpSocketFlags);
    if (fd < 0)
        return;  // gone again before it was accepted
    if (client_ >= 0) {
        (void)send(fd, kRefusal.data(), kRefusal.size(), MSG_NOSIGNAL);
        close(fd);
        notice_(fmt::format("refused a second client from {}", describe(peer)));
        return;
    }
    client_ = fd;
    peer_ = describe(peer);
    activity.clients.push_back({true, peer_});
    if (rfc2217_) {
        // The rate it is told is the host's as the last client left it.
        com_.emplace(rfc2217_->baud, rfc2217_->fixed, notice_);
    }
    notice_(fmt::format("client connected from {}", peer_));
}

void TcpPort::read_input(PortActivity& activity) {
    std::array<std::uint8_t, kInputBlock> buffer;
    for (std::size_t taken = 0; taken < kInputBlock;) {
        const ssize_t n = recv(client_, buffer.data(), buffer.size() - taken, 0);
        if (n > 0)
            taken += static_cast<std::size_t>(n);
        if (n > 0 && com_) {
            std::vector<std::uint8_t> reply;
            com_->take({buffer.data(), static_cast<std::size_t>(n)}, activity, reply);
            for (const PortRequest& r : activity.requests) {
                if (r.kind == PortRequest::Kind::Rate)
                    rfc2217_->baud = r.baud;
            }
            if (com_->take_purge())
                output_.clear();
            output_.write(
                reply, [this](const std::uint8_t* d, std::size_t m) { return write_some(d, m); });
            continue;
        }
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
    if (com_ && com_->breaking())
        activity.requests.push_back({PortRequest::Kind::BreakOff, activity.bytes.size()});
    com_.reset();
    output_.clear();
    activity.clients.push_back({false, peer_});
    notice_("client hung up");
}

long TcpPort::write_some(const std::uint8_t* data, std::size_t size) const {
    return send(client_, data, size, MSG_NOSIGNAL);
}

void TcpPort::write(std::span<const std::uint8_t> bytes) {
    if (client_ < 0)
        return;
    const auto writer = [this](const std::uint8_t* d, std::size_t n) { return write_some(d, n); };
    if (!com_) {
        output_.write(bytes, writer);
        return;
    }
    std::vector<std::uint8_t> escaped;
    ComPortServer::escape(bytes, escaped);
    output_.write(escaped, writer);
}

}  // namespace vboard
