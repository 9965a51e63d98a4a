#pragma once

#include <poll.h>

#include <chrono>
#include <span>

namespace vboard {

// ppoll on `fds` (none: a plain sleep) for at most `timeout`, to the nanosecond; a signal ends
// it early. Returns the number of ready descriptors, 0 on time-out or signal.
int poll_wait(std::span<pollfd> fds, std::chrono::nanoseconds timeout);

}  // namespace vboard
