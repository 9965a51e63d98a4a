#pragma once

#include <optional>
#include <string>

#include "cli/run_session.h"

namespace vboard {

// The run as one JSON object: pulse_count, baud_rate, uart_divisor, uart_baud, received_bytes,
// framing_errors, lost_bytes, ptc0_toggle_count, diagnostic_count, diagnostics (those kept),
// end, end_message, exit_status, simulated_seconds, semihosting_output, and with json_bytes
// received_hex, received_seconds and ptc0_toggles (seconds); null where something did not
// happen. Bytes of the texts that are not UTF-8 come out as U+FFFD.
std::string report_json(const RunReport& report);

// One line for stderr: how long the board ran and why it stopped, what the host got, UART2's
// rate, how many diagnostics.
std::string summary_line(const RunReport& report);

// The line for stderr of a diagnostic, with its level: "vboard: note at 0.010091440s: ...".
std::string diagnostic_line(const Diagnostic& diagnostic);

// The exit status: the program's own when it exits through semihosting, 1 when the run ends
// at a breakpoint or a semihosting call the board cannot serve, else 0; with `strict`, a
// diagnostic of that level or a more severe one turns a 0 into 1.
int exit_status(const RunReport& report, std::optional<Severity> strict);

}  // namespace vboard
