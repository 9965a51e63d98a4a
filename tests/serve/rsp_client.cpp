#include "rsp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace vboard::test {

RspClient::RspClient(std::uint16_t port, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (std::chrono::steady_clock::now() < deadline) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const int on = 1;  // each packet and acknowledgement at once
            ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return;
        }
        ::close(fd_);
        fd_ = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

RspClient::~RspClient() {
    close();
}

void RspClient::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    received_ = {};
}

void RspClient::send_raw(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::optional<char> RspClient::read_byte(std::chrono::milliseconds timeout) {
    if (fd_ < 0)
        return std::nullopt;
    if (received_.empty()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
            return std::nullopt;
        const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
        if (n <= 0)
            return std::nullopt;
        received_ = std::string_view(buffer_.data(), static_cast<std::size_t>(n));
    }
    const char c = received_.front();
    received_.remove_prefix(1);
    return c;
}

std::optional<char> RspClient::next_byte(std::chrono::milliseconds timeout) {
    for (;;) {
        const auto c = read_byte(timeout);
        if (!c || *c == '+' || *c == '-' || *c == '$')
            return c;
    }
}

std::optional<std::string> RspClient::reply(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        const auto c = read_byte(left);
        if (!c)
            return std::nullopt;
        const auto event = decoder_.feed(static_cast<std::uint8_t>(*c));
        if (event && event->kind == RspDecoder::Kind::Packet) {
            send_raw("+");
            return event->payload;
        }
    }
}

std::optional<std::string> RspClient::ask(std::string_view payload) {
    send_packet(payload);
    return reply();
}

bool RspClient::closed_by_server(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buffer[256];
            if (::recv(fd_, buffer, sizeof buffer, 0) <= 0)
                return true;
        }
    }
    return false;
}

}  // namespace vboard::test
