#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "child_process.h"
#include "core/time.h"

namespace vboard::test {

inline constexpr const char* kGdb = "gdb-multiarch";

inline constexpr Picos kHostStart = 10 * kPicosPerMilli;

// The host sends the detection character `0` at 10 ms, as `vboard run --send 0` does.
inline void send_detection_character(Board& board) {
    board.host().wait(kHostStart);
    board.host().send("0");
}

// Runs GDB in batch mode on the firmware's symbols against the board's stub, one command per
// -ex; monitor output (stderr in batch mode) is appended to stdout.
ChildResult run_gdb(std::uint16_t port, const std::vector<std::string>& commands);

struct MonitorTime {
    Picos ps;
    std::uint64_t cycles;
    std::uint64_t instructions;
};

// The number after `label` at `from` or later in `text`, and where it ends.
std::optional<std::pair<std::uint64_t, std::size_t>> number_after(const std::string& text,
                                                                  const std::string& label,
                                                                  std::size_t from, int base);

// Every `monitor time` line of GDB's output ("time 0.01s (10000000000 ps), cycle 400000,
// instructions 300000, ..."), in order.
std::vector<MonitorTime> monitor_times(const std::string& out);

// The value GDB's `info registers` shows for `name` ("r0             0x0   0").
std::optional<std::uint64_t> register_shown(const std::string& out, const std::string& name);

}  // namespace vboard::test
