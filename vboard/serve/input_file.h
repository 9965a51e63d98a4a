#pragma once

#include <string>

namespace vboard {

// Opens `path` for reading as a file the user gives is read: without waiting for a FIFO's
// writer (a FIFO that has none reads as empty), and not a folder (errno EISDIR). Returns the
// descriptor, which blocks, or -1 with errno set.
int open_input(const std::string& path);

}  // namespace vboard
