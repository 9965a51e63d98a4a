#pragma once

#include <chrono>
#include <string>

#include "child_process.h"

namespace vboard::test {

inline constexpr const char* kQemu = "qemu-system-arm";

// Runs a CPU test program on QEMU's microbit (a Cortex-M0) with semihosting
// on stdout: the reference the virtual board's core is compared with.
ChildResult run_on_qemu(const std::string& elf, std::chrono::milliseconds timeout);

}  // namespace vboard::test
