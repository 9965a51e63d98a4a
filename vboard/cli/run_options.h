#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/host_terminal.h"
#include "core/time.h"

namespace vboard {

// One step of the host terminal: send bytes, or wait.
struct HostStepOption {
    std::vector<std::uint8_t> bytes;  // a send (--send, --send-hex)
    std::optional<Picos> wait;        // a wait (--wait)
};

// `vboard run FIRMWARE.elf [options and steps]`.
struct RunOptions {
    std::string firmware;
    HostLineRate rate;  // --baud, --baud-error
    Picos char_gap = 0;
    Picos start_at = 10 * kPicosPerMilli;
    std::vector<HostStepOption> steps;  // in command-line order
    Picos run_for = 2 * kPicosPerSecond;
    bool json = false;
    bool strict = false;
    std::string vcd;           // empty: no waveform
    std::string trace_access;  // empty: no access trace
};

// What the command line asks for: a run, or an exit with a text (help on stdout with status
// 0, or one line of error for stderr with status 2).
struct CommandLine {
    std::optional<RunOptions> run;
    int exit_status = 0;
    std::string text;
};

inline constexpr int kUsageError = 2;

// Parses the arguments after the program name.
CommandLine parse_command_line(std::span<const std::string> args);

// "30 31 0a", "30310A": whitespace-separated groups of an even number of hex digits.
// std::nullopt for anything else, an empty text included.
std::optional<std::vector<std::uint8_t>> parse_hex_bytes(std::string_view text);

}  // namespace vboard
