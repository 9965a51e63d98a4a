#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/run_options.h"
#include "core/diagnostics.h"
#include "core/machine.h"
#include "serve/terminal_port.h"

namespace vboard {

// How many items of each kind the report keeps at most (received bytes, PTC0's changes).
inline constexpr std::size_t kJsonItems = std::size_t{1} << 20;

// What one `vboard run` saw.
struct RunReport {
    RunResult end;
    // negative_pulse when main called UART_Init (the last call), else at the end of the run;
    // std::nullopt when the image has no such variable.
    std::optional<std::uint16_t> pulse_count;
    // UART_BaudRate of the record passed to UART_Init; std::nullopt when it was never called.
    std::optional<std::uint32_t> baud_rate;
    unsigned uart_divisor = 0;         // UART2's SBR at the end
    std::optional<double> uart_baud;   // the rate UART2 runs at; std::nullopt when stopped
    std::uint64_t received_count = 0;  // the bytes the host terminal got
    // With RunOptions::json_bytes, the first kJsonItems of them and when the terminal had each
    // (its stop bit); else empty.
    std::string received;
    std::vector<Picos> received_at;
    HostReceiver host_receiver = HostReceiver::X16;  // how the host heard them
    std::uint64_t framing_errors = 0;                // of those bytes
    std::uint64_t lost_bytes = 0;           // receive overruns and overwritten transmit bytes
    std::uint64_t uart_framing_errors = 0;  // frames UART2 received with a low stop bit
    std::uint64_t uart_noise_errors = 0;    // frames UART2 received with disagreeing samples
    std::vector<LineHold> holds;            // --glitch and --break, as given
    LineNoise noise;                        // --noise and --seed
    std::uint64_t noise_flips = 0;          // bit times the noise inverted
    std::uint64_t ptc0_toggle_count = 0;    // changes of PTC0's level
    std::vector<Picos> ptc0_toggles;        // with json_bytes, the first kJsonItems of them
    std::vector<Diagnostic> diagnostics;    // the first Diagnostics::kKept
    std::array<std::uint64_t, 3> diagnostic_counts{};  // of each Severity, all of them
    std::string semihosting_output;    // with --json, where it does not go to stdout
    std::uint64_t client_dropped = 0;  // bytes the client did not read in time (--pty, --tcp)
    bool json_bytes = false;           // the items above were kept (RunOptions::json_bytes)
};

// Runs the firmware on a new board as the options say: the host's steps from --start-at on,
// to --run-for from reset (or until the image exits through semihosting), writing the
// waveform and the access trace when asked. With a client (--pty, --tcp) the host's bytes come
// from it and go to it, paced by --realtime, until the run's end, a signal (SIGINT...), or a
// hang-up with --exit-on-hangup; --record writes what the client sent, --replay sends a
// record's bytes again. `notice` gets lines for the user while the run goes on (where the
// client connects, a board that cannot keep up with real time). Semihosting output goes to
// stdout as the program writes it, or into the report with --json, whose summary owns stdout.
// Throws ImageError for the image (also for a negative_pulse outside SRAM), RecordError for a
// record that cannot be replayed, std::invalid_argument for a host rate the terminal cannot
// run at, and std::runtime_error for a port that cannot be opened, a file to send that cannot
// be read, or an output file that cannot be written or would overwrite an input or another
// output (check_outputs, before the run). --vcd, --trace-access and --record appear only when
// the run has gone through and `write_report` (when given) has written the report out; when it
// cannot (false), what was there stays and run_board throws std::runtime_error ("cannot write
// standard output"). SIGINT, SIGTERM and SIGHUP end a run at the next event, as its end would,
// while a StopSignals exists (the program makes one for its whole run).
using ReportWriter = std::function<bool(const RunReport&)>;
RunReport run_board(const RunOptions& options, const PortNotice& notice = {},
                    const ReportWriter& write_report = {});

}  // namespace vboard
