#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_history.h"
#include "board/host_terminal.h"
#include "board/line_faults.h"
#include "core/diagnostics.h"
#include "core/time.h"
#include "serve/tcp_port.h"

namespace vboard {

// `vboard run FIRMWARE.elf [options and steps]`. What an option is when not given: the
// initial values here, and for --char-gap HostStep's gap.
struct RunOptions {
    std::string firmware;
    HostLineRate rate;                               // --baud, --baud-error
    HostReceiver host_receiver = HostReceiver::X16;  // --host-receiver
    Picos start_at = 10 * kPicosPerMilli;
    // --send, --send-hex, --send-file (each with --char-gap) and --wait, in command-line order.
    std::vector<HostStep> steps;
    // The --send-file steps: which step, and the file ("-": standard input) the run opens
    // and streams from.
    struct FileSend {
        std::size_t step;
        std::string path;
    };
    std::vector<FileSend> send_files;
    Picos run_for = 2 * kPicosPerSecond;  // kNever: --run-for inf
    // The run ends when the host has run its steps (--stdio from a pipe or a file: standard
    // input sent, then a wait of --run-for).
    bool end_with_steps = false;
    bool json = false;
    // --json-bytes: the summary holds each byte received and each change of PTC0 with its
    // time (up to kJsonItems of each), not only their counts.
    bool json_bytes = false;
    // --strict: the least severe diagnostic that makes the exit status 1 (--strict: a
    // warning, --strict=note: any); std::nullopt without --strict.
    std::optional<Severity> strict;
    std::string vcd;           // empty: no waveform
    std::string trace_access;  // empty: no access trace
    std::string events;        // empty: no event stream; "-": on stdout
    std::string coverage;      // empty: no lcov tracefile
    // --profile, once per file: the format by the file's extension (profile/profile_formats.h).
    std::vector<std::string> profiles;
    // --glitch and --break: the line from the host held low; --noise with --seed.
    std::vector<LineHold> holds;
    LineNoise noise;

    // A client on the line (docs/vboard.md): a pseudo-terminal, a TCP port or the terminal
    // vboard runs in (--stdio, when standard input is one), at most one.
    bool pty = false;
    std::string pty_link;  // empty: no link
    std::optional<TcpEndpoint> tcp;
    bool rfc2217 = false;  // --tcp speaks RFC 2217
    bool stdio = false;
    bool no_crlf = false;             // --stdio shows the board's line feeds as they are
    bool rate_from_terminal = false;  // --baud terminal
    std::optional<double> realtime;   // the factor; std::nullopt: as fast as possible
    bool exit_on_hangup = false;
    std::string record;  // empty: no record
    std::string replay;  // empty: no replay

    // --gdb [ADDR:]PORT: serve GDB's remote protocol there; --run-for then has no default
    // (the board runs until the debugger ends it). --gdb-wait: wait at reset for the client.
    std::optional<TcpEndpoint> gdb;
    bool gdb_wait = false;

    // --web [ADDR:]PORT: serve the board's page there (docs/web.md); paced at real time from
    // the start, for as long as the program runs unless --run-for is given.
    std::optional<TcpEndpoint> web;
    // --history SIZE: the budget of the board's history while --gdb serves, in bytes.
    std::size_t history = BoardHistory::kDefaultBudget;
    // --goto TIME (with --replay and --gdb): the board waits there for the debugger.
    std::optional<Picos> go_to;
};

// What the command line asks for: a run, or an exit with a text (help on stdout with status
// 0, or one line of error for stderr with status 2).
struct CommandLine {
    std::optional<RunOptions> run;
    int exit_status = 0;
    std::string text;
    bool version = false;  // --version: print it, with status 0
};

inline constexpr int kUsageError = 2;

// Parses the arguments after the program name.
CommandLine parse_command_line(std::span<const std::string> args);

// A decimal number as from_chars reads it, with or without one leading '+' ("+2", "-1.5",
// "1e6"), and nothing else; std::nullopt for anything else, infinities and NaN included.
std::optional<double> parse_number(std::string_view text);

// "30 31 0a", "30310A": whitespace-separated groups of an even number of hex digits. For
// anything else (an empty text included) `error` says what and where, "bad digit 'z' at byte
// 12" (bytes of the text counted from 0), and `bytes` is empty.
struct HexBytes {
    std::vector<std::uint8_t> bytes;
    std::string error;
};
HexBytes parse_hex_bytes(std::string_view text);

// A history's budget (--history, the Python module's history=): "64M", "1G", "512K",
// "1048576": bytes, with K, M or G for 2^10, 2^20, 2^30; at least one MiB (about fifty of the
// board's snapshots). std::nullopt for anything else.
std::optional<std::size_t> parse_history_budget(std::string_view text);

}  // namespace vboard
