#pragma once

namespace vboard {

// The output speed set on the terminal behind `fd`, in bit/s, any rate the kernel takes
// (standard B-constants and arbitrary BOTHER rates alike); 0 for speed B0 (hang up). For a
// pseudo-terminal's master this is the speed its client set on the slave. Throws
// std::runtime_error when the descriptor is not a terminal.
unsigned terminal_speed(int fd);

}  // namespace vboard
