#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "board/host_terminal.h"
#include "cli/run_options.h"

namespace vboard {

// What makes a sweep impossible: a malformed grid, an output that cannot be written, a collect
// folder with a missing or malformed result. The message is one line.
class SweepError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One whole run of a sweep: the host's line, the character whose first low run the firmware
// measures, and the test line the host sends once the board has greeted it.
struct SweepPoint {
    std::size_t number = 0;  // from 1, in grid order: the line of its job in an --emit-jobs file
    HostLineRate rate;
    std::uint8_t first_char = 0;
    std::string text;
    HostReceiver receiver = HostReceiver::X16;  // how the host hears the board
};

// The run of a point: the firmware from reset; the host sends the first character at 10 ms,
// then the test line in the half second main waits after its greeting and first heartbeat
// line (timed for a board that runs at the host's rate), and the run ends when the echo of the
// test line is back; a JSON summary.
RunOptions point_run(const SweepPoint& point, const std::string& firmware);

enum class Outcome {
    Ok,           // banner line and echo intact, no framing errors
    Garbled,      // the firmware set a rate, but what came back is not right
    NoDetection,  // main never called UART_Init
    Stalled,      // the run ended before its time: fault, lockup, exit, breakpoint
    Failed,       // the run could not be made (the message says why)
};

std::string_view to_string(Outcome outcome);

// One row of a sweep's table.
struct PointResult {
    SweepPoint point;
    Outcome outcome = Outcome::Failed;
    std::optional<std::uint16_t> pulse_count;  // negative_pulse at UART_Init
    std::optional<std::uint32_t> baud_rate;    // the rate the firmware computed
    std::optional<double> baud_error_percent;  // that rate against the host's actual rate
    unsigned uart_divisor = 0;                 // UART2's SBR
    std::optional<double> uart_baud;           // the rate UART2 runs at
    std::optional<double> uart_error_percent;  // that rate against the host's actual rate
    bool banner_intact = false;
    bool echo_intact = false;
    std::size_t framing_errors = 0;
    std::uint64_t lost_bytes = 0;
    std::optional<double> banner_seconds;  // when the host had the banner line, from reset
    std::string end;                       // the run's end, or why it failed
};

// A point's row from the JSON summary of its run, as `vboard run --json` prints it. Throws
// SweepError when the text is not such a summary.
PointResult point_result(const SweepPoint& point, std::string_view run_json);

// A point whose run could not be made.
PointResult failed_point(const SweepPoint& point, std::string message);

}  // namespace vboard
