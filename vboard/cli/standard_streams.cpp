#include "cli/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vboard {

namespace {

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

void hold_standard_streams() {
    // From the lowest up: open() takes the lowest free number, the one closed.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    }
}

bool write_stdout(std::string_view text) {
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    return write_all(STDOUT_FILENO, text) && flushed;
}

void write_stderr(std::string_view text) {
    write_all(STDERR_FILENO, text);
}

}  // namespace vboard
