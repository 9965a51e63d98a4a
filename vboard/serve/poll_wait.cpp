#include "serve/poll_wait.h"

#include <cerrno>
#include <ctime>

namespace vboard {

int poll_wait(std::span<pollfd> fds, std::chrono::nanoseconds timeout) {
    const long long ns = timeout.count() > 0 ? timeout.count() : 0;
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000),
                      static_cast<long>(ns % 1'000'000'000)};
    const int n = ppoll(fds.data(), fds.size(), &ts, nullptr);
    return n < 0 ? 0 : n;
}

}  // namespace vboard
