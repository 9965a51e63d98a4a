#include "serve/stdio_port.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>

#include <fmt/format.h>

#include "serve/poll_wait.h"

namespace vboard {

namespace {

constexpr std::uint8_t kEscape = 0x01;  // Ctrl-A
constexpr Picos kBreakWidth = 250 * kPicosPerMilli;

// What ends a line of tell(): the terminal adds the CR itself unless --no-crlf.
const char* g_line_end = "\r\n";

// The rates u and d step through.
constexpr std::array<double, 12> kStandardRates{1200,  2400,   4800,   9600,   19200,  38400,
                                                57600, 115200, 230400, 460800, 921600, 1000000};

constexpr std::uint8_t control(char c) {
    return static_cast<std::uint8_t>(c & 0x1f);
}

bool is_key(std::uint8_t byte, char letter) {
    return byte == static_cast<std::uint8_t>(letter) ||
           byte == static_cast<std::uint8_t>(letter - 'a' + 'A') || byte == control(letter);
}

const char* const kHelp[] = {
    "Ctrl-A x  quit            Ctrl-A r  reset the board   Ctrl-A b  send a break",
    "Ctrl-A s  status          Ctrl-A u  rate up           Ctrl-A d  rate down",
    "Ctrl-A h  this help       Ctrl-A Ctrl-A  send Ctrl-A",
};

int terminal_input() {
    if (isatty(STDIN_FILENO) != 1)
        throw std::runtime_error("--stdio: standard input is not a terminal");
    return STDIN_FILENO;
}

}  // namespace

StdioPort::StdioPort(bool crlf, double baud, PortNotice notice)
    : raw_(terminal_input(), crlf), notice_(std::move(notice)), baud_(baud) {
    g_line_end = crlf ? "\n" : "\r\n";
}

void StdioPort::tell(const std::string& line) {
    const std::string text = fmt::format("vboard: {}{}", line, g_line_end);
    // A write that fails leaves nothing to tell it to.
    (void)::write(STDERR_FILENO, text.data(), text.size());
}

PortActivity StdioPort::wait(std::chrono::nanoseconds timeout) {
    PortActivity activity;
    if (!announced_) {
        announced_ = true;
        activity.clients.push_back({true, "the terminal"});
        notice_("Ctrl-A x quits, Ctrl-A h lists the other keys");
        timeout = std::chrono::nanoseconds(0);
    }
    pollfd p{STDIN_FILENO, static_cast<short>(input_held() ? 0 : POLLIN), 0};
    if (poll_wait({&p, 1}, timeout) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        std::array<std::uint8_t, kInputBlock> buffer;
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n > 0) {
            take_keys({buffer.data(), static_cast<std::size_t>(n)}, activity);
        } else if (n == 0 || errno != EINTR) {
            // The terminal is gone (hung up): nothing can be typed any more.
            activity.requests.push_back({PortRequest::Kind::Quit, activity.bytes.size()});
        }
    }
    return activity;
}

void StdioPort::take_keys(std::span<const std::uint8_t> keys, PortActivity& activity) {
    const auto ask = [&](PortRequest request) {
        request.after = activity.bytes.size();
        activity.requests.push_back(request);
    };
    for (const std::uint8_t key : keys) {
        if (!escaped_) {
            if (key == kEscape)
                escaped_ = true;
            else
                activity.bytes.push_back(key);
            continue;
        }
        escaped_ = false;
        if (key == kEscape) {
            activity.bytes.push_back(key);
        } else if (is_key(key, 'x')) {
            ask({PortRequest::Kind::Quit});
        } else if (is_key(key, 'r')) {
            ask({.kind = PortRequest::Kind::Reset, .cause = ResetCause::Stdio});
        } else if (is_key(key, 'b')) {
            ask({.kind = PortRequest::Kind::Break, .width = kBreakWidth});
        } else if (is_key(key, 's')) {
            ask({PortRequest::Kind::Status});
        } else if (is_key(key, 'u') || is_key(key, 'd')) {
            const bool up = is_key(key, 'u');
            const auto next = up ? std::ranges::upper_bound(kStandardRates, baud_)
                                 : std::ranges::lower_bound(kStandardRates, baud_);
            if (up ? next == kStandardRates.end() : next == kStandardRates.begin()) {
                notice_(fmt::format("the host's rate stays at {} bit/s: the {} standard rate",
                                    baud_, up ? "highest" : "lowest"));
                continue;
            }
            baud_ = up ? *next : *(next - 1);
            ask({.kind = PortRequest::Kind::Rate, .baud = baud_});
        } else if (is_key(key, 'h') || key == '?') {
            for (const char* line : kHelp)
                notice_(line);
        } else {
            notice_("Ctrl-A and that key mean nothing (Ctrl-A h lists the keys)");
        }
    }
}

void StdioPort::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // standard output is gone; the report says what the board sent
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

}  // namespace vboard
