#pragma once

#include <filesystem>
#include <string>

namespace vboard::test {

// sigrok's UART decoder run on a VCD file: the data bytes it found on the channel (a signal's
// name in the file) at `baud`. `downsample` keeps every n-th sample, which keeps long traces
// quick. Fails the test (and returns "") when sigrok-cli is missing or fails.
std::string sigrok_uart_bytes(const std::filesystem::path& vcd, const std::string& channel,
                              unsigned baud, unsigned downsample = 1);

}  // namespace vboard::test
