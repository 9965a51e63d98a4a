#include "serve/pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "serve/poll_wait.h"
#include "serve/terminal_speed.h"

namespace vboard {

namespace {

std::runtime_error system_error(const std::string& what) {
    return std::runtime_error(fmt::format("{}: {}", what, std::strerror(errno)));
}

// The target of the symbolic link at `path`, "" when it is not one.
std::string link_target(const std::string& path) {
    std::array<char, 4096> buffer;
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

// Makes `link` point to `target`: a new link, or one that replaces a symbolic link (from an
// earlier run); anything else at `link` stays and is an error.
void make_link(const std::string& link, const std::string& target) {
    struct stat st {};
    const bool exists = lstat(link.c_str(), &st) == 0;
    if (exists && !S_ISLNK(st.st_mode))
        throw std::runtime_error(
            fmt::format("cannot link {} to the pseudo-terminal: it exists and is not a "
                        "symbolic link",
                        link));
    if (exists)
        unlink(link.c_str());
    if (symlink(target.c_str(), link.c_str()) != 0)
        throw system_error(fmt::format("cannot link {} to the pseudo-terminal", link));
}

}  // namespace

PtyPort::PtyPort(const std::string& link, PortNotice notice) : notice_(std::move(notice)) {
    int slave = -1;
    std::array<char, 256> name{};
    termios raw{};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B38400);
    cfsetospeed(&raw, B38400);
    if (openpty(&master_, &slave, name.data(), &raw, nullptr) != 0)
        throw system_error("cannot open a pseudo-terminal");
    slave_ = name.data();
    // The client's open of the slave is what connects it: keep none open here.
    close(slave);
    if (fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) != 0 ||
        fcntl(master_, F_SETFD, FD_CLOEXEC) != 0) {
        const int error = errno;
        close(master_);
        errno = error;
        throw system_error("cannot set up the pseudo-terminal");
    }
    if (!link.empty()) {
        try {
            make_link(link, slave_);
        } catch (...) {
            close(master_);
            throw;
        }
        link_ = link;
    }
}

PtyPort::~PtyPort() {
    if (!link_.empty() && link_target(link_) == slave_)
        unlink(link_.c_str());
    close(master_);
}

// While no process has the slave open, the master reports a hang-up.
bool PtyPort::slave_open() const {
    pollfd p{master_, POLLIN, 0};
    return poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

PortActivity PtyPort::wait(std::chrono::nanoseconds timeout) {
    PortActivity activity;
    if (!connected_) {
        // Nothing to wait on: a master without a client is always "ready" with POLLHUP.
        if (!slave_open()) {
            poll_wait({}, timeout);
            if (!slave_open())
                return activity;
        }
        connected_ = true;
        activity.clients.push_back({true, slave_});
        notice_(fmt::format("client connected on {}", slave_));
        timeout = std::chrono::nanoseconds(0);
    }
    pollfd p{master_,
             static_cast<short>((input_held() ? 0 : POLLIN) | (output_.empty() ? 0 : POLLOUT)), 0};
    if (poll_wait({&p, 1}, timeout) > 0) {
        if ((p.revents & POLLIN) != 0)
            read_input(activity);
        if ((p.revents & POLLOUT) != 0)
            output_.flush(
                [this](const std::uint8_t* d, std::size_t n) { return write_some(d, n); });
        if ((p.revents & (POLLHUP | POLLERR)) != 0 && connected_)
            hang_up(activity);
    }
    return activity;
}

void PtyPort::read_input(PortActivity& activity) {
    std::array<std::uint8_t, kInputBlock> buffer;
    const ssize_t n = read(master_, buffer.data(), buffer.size());
    if (n > 0)
        activity.bytes.insert(activity.bytes.end(), buffer.begin(), buffer.begin() + n);
    else if (n < 0 && errno == EIO)
        hang_up(activity);  // the last client closed the slave
}

void PtyPort::hang_up(PortActivity& activity) {
    connected_ = false;
    activity.clients.push_back({false, slave_});
    notice_("client hung up");
    output_.clear();
    tcflush(master_, TCIOFLUSH);  // nothing of this client's session reaches the next one
}

long PtyPort::write_some(const std::uint8_t* data, std::size_t size) const {
    return ::write(master_, data, size);
}

void PtyPort::write(std::span<const std::uint8_t> bytes) {
    if (!connected_)
        return;
    output_.write(bytes, [this](const std::uint8_t* d, std::size_t n) { return write_some(d, n); });
}

std::optional<double> PtyPort::client_rate() const {
    const unsigned speed = terminal_speed(master_);
    if (speed == 0)
        return std::nullopt;
    return static_cast<double>(speed);
}

}  // namespace vboard
