#include "cli/run_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "cli/duration.h"
#include "cli/quoted.h"
#include "cli/repeated_option.h"
#include "core/hex_digit.h"

namespace vboard {

std::optional<double> parse_number(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-'))
            return std::nullopt;
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

namespace {

struct BadValue {
    std::string message;
};

std::string bad_strict_level(const std::string& level) {
    return fmt::format("bad level {} for --strict (note, warning or error)", quote_value(level));
}

Picos duration_of(const std::string& option, std::string_view text) {
    const auto d = parse_duration(text);
    if (!d) {
        throw BadValue{bad_duration(text, option)};
    }
    return *d;
}

// --glitch and --break: "TIME:WIDTH", two durations.
LineHold hold_of(const std::string& option, const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        throw BadValue{fmt::format("bad value {} for {} (TIME:DURATION, as in 10ms:20us)",
                                   quote_value(text), option)};
    }
    return {duration_of(option, std::string_view(text).substr(0, colon)),
            duration_of(option, std::string_view(text).substr(colon + 1))};
}

std::size_t history_budget_of(std::string_view text) {
    const std::optional<std::size_t> budget = parse_history_budget(text);
    if (!budget)
        throw BadValue{fmt::format(
            "bad size {} for --history (bytes, or a number with K, M or G; at least 1M)",
            quote_value(text))};
    return *budget;
}

constexpr std::string_view kHexForm = "(pairs of hex digits, spaces between bytes allowed)";

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::optional<std::size_t> parse_history_budget(std::string_view text) {
    constexpr std::size_t kLeast = std::size_t{1} << 20;
    std::size_t unit = 1;
    std::string_view digits = text;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'K':
                unit = std::size_t{1} << 10;
                break;
            case 'M':
                unit = std::size_t{1} << 20;
                break;
            case 'G':
                unit = std::size_t{1} << 30;
                break;
            default:
                break;
        }
        if (unit != 1)
            digits.remove_suffix(1);
    }
    std::size_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || ec != std::errc() || ptr != end ||
        value > std::numeric_limits<std::size_t>::max() / unit || value * unit < kLeast)
        return std::nullopt;
    return value * unit;
}

HexBytes parse_hex_bytes(std::string_view text) {
    HexBytes out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_space(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !is_space(text[end]))
            ++end;
        for (std::size_t k = i; k < end; ++k) {
            if (hex_digit(text[k]) < 0) {
                out.error =
                    fmt::format("bad digit {} at byte {}", quote_value(text.substr(k, 1)), k);
                out.bytes.clear();
                return out;
            }
        }
        if ((end - i) % 2 != 0) {
            out.error = fmt::format("odd number of digits in the group at byte {}", i);
            out.bytes.clear();
            return out;
        }
        for (; i < end; i += 2)
            out.bytes.push_back(
                static_cast<std::uint8_t>(hex_digit(text[i]) << 4 | hex_digit(text[i + 1])));
    }
    if (out.bytes.empty())
        out.error = "no bytes";
    return out;
}

CommandLine parse_command_line(std::span<const std::string> args) {
    CLI::App app{"vboard: the SKEAZ128 virtual board"};
    app.name("vboard");
    app.require_subcommand(0, 1);
    bool version = false;
    app.add_flag("--version", version, "print the version and the commit built from");
    CLI::App* run = app.add_subcommand(
        "run", "run FIRMWARE.elf from reset with a host terminal on UART2's serial line");
    // Parsed by parse_sweep_command_line; here so that the help lists it.
    app.add_subcommand("sweep",
                       "run one board per point of a grid of host rates, clock errors and first "
                       "characters, and tabulate which the firmware locks onto")
        ->allow_extras();

    // The options that need no checking go straight into `options`; the others are read
    // below when given. What is not given keeps its default from RunOptions.
    RunOptions options;
    const HostStep send_defaults;
    std::string baud, baud_error, char_gap, start_at, run_for;
    std::vector<std::string> sends, hex_sends, file_sends, waits, glitches, breaks;
    std::string strict, noise, seed, host_receiver;
    run->add_option("FIRMWARE", options.firmware, "the ELF image")->required()->type_name("FILE");
    const CLI::Option* baud_given =
        run->add_option("--baud", baud,
                        fmt::format("host terminal rate in bit/s (default {}), or 'terminal': "
                                    "the speed the client sets on the pseudo-terminal or over "
                                    "RFC 2217 (the default with --pty and --rfc2217)",
                                    options.rate.baud))
            ->type_name("RATE");
    const CLI::Option* error_given =
        run->add_option("--baud-error", baud_error,
                        fmt::format("how far the host's rate is off, in percent (+1: 1 % fast; "
                                    "default {})",
                                    options.rate.error_percent))
            ->type_name("PERCENT");
    const CLI::Option* receiver_given =
        run->add_option("--host-receiver", host_receiver,
                        "how the host hears the board: x16, a serial adapter's 16x receiver (the "
                        "default), or ideal, one sample in the middle of each bit")
            ->type_name("x16|ideal");
    const CLI::Option* gap_given =
        run->add_option("--char-gap", char_gap,
                        fmt::format("idle time between two sent bytes (default {})",
                                    format_duration(send_defaults.gap)))
            ->type_name("DURATION");
    const CLI::Option* start_given =
        run->add_option("--start-at", start_at,
                        fmt::format("when the host's steps begin, after reset (default {})",
                                    format_duration(options.start_at)))
            ->type_name("DURATION");
    CLI::Option* send =
        repeated(run->add_option("--send", sends, "step: send the text's bytes as given"))
            ->type_name("TEXT");
    CLI::Option* send_hex = repeated(run->add_option("--send-hex", hex_sends,
                                                     "step: send bytes given in hex ('30 31 0a')"))
                                ->type_name("BYTES");
    CLI::Option* send_file =
        repeated(
            run->add_option("--send-file", file_sends,
                            "step: send a file's bytes as they are read ('-': standard input)"))
            ->type_name("FILE");
    CLI::Option* wait = repeated(run->add_option("--wait", waits, "step: idle for a duration"))
                            ->type_name("DURATION");
    const CLI::Option* run_for_given =
        run->add_option("--run-for", run_for,
                        fmt::format("simulated time from reset (default {}), or 'inf': until "
                                    "SIGINT or SIGTERM (the default with --pty, --tcp and a "
                                    "terminal's --stdio); with --stdio from a pipe or a file, "
                                    "the time after its last byte",
                                    format_duration(options.run_for)))
            ->type_name("DURATION");
    run->add_flag("--json", options.json, "a JSON summary on stdout instead of the received bytes");
    const CLI::Option* json_bytes_given =
        run->add_flag("--json-bytes", options.json_bytes,
                      "with --json: each byte received and each change of PTC0 with its time, "
                      "not only their counts");
    const CLI::Option* vcd_given =
        run->add_option("--vcd", options.vcd,
                        "write the serial lines and PTC0..PTC3 as a VCD waveform")
            ->type_name("FILE");
    const CLI::Option* trace_given = run->add_option("--trace-access", options.trace_access,
                                                     "write the register-access log as text")
                                         ->type_name("FILE");
    const CLI::Option* events_given =
        run->add_option("--events", options.events,
                        "write every event of the board as it happens, one JSON object a line "
                        "('-': on stdout instead of the received bytes)")
            ->type_name("FILE|-");
    const CLI::Option* coverage_given =
        run->add_option("--coverage", options.coverage,
                        "write which source lines ran as an lcov tracefile (genhtml, lcov -a)")
            ->type_name("FILE");
    CLI::Option* profile_given =
        repeated(run->add_option("--profile", options.profiles,
                                 "write the cycles by call stack: FILE.json speedscope, FILE.svg "
                                 "a flame graph, else folded stacks; once per file"))
            ->type_name("FILE");
    const CLI::Option* strict_given =
        run->add_flag("--strict", strict,
                      "a diagnostic of LEVEL or worse makes the exit status 1: note, warning "
                      "(without a LEVEL) or error")
            ->option_text("[=LEVEL]");
    repeated(run->add_option("--glitch", glitches, "hold the line from the host low: TIME:WIDTH"))
        ->type_name("DURATION:DURATION");
    repeated(run->add_option("--break", breaks, "a break on the line from the host: TIME:DURATION"))
        ->type_name("DURATION:DURATION");
    const CLI::Option* noise_given =
        run->add_option("--noise", noise, "invert each bit time of the line with this probability")
            ->type_name("PROBABILITY");
    const CLI::Option* seed_given =
        run->add_option("--seed", seed,
                        fmt::format("the noise's seed (default {})", options.noise.seed))
            ->type_name("NUMBER");
    std::string tcp, realtime;
    const CLI::Option* stdio_given = run->add_flag(
        "--stdio", options.stdio,
        "the serial line on this terminal, as a serial monitor (Ctrl-A h: its keys); from a pipe "
        "or a file, its bytes are sent");
    const CLI::Option* no_crlf_given =
        run->add_flag("--no-crlf", options.no_crlf,
                      "with --stdio: the board's line ends as they are, without a carriage return "
                      "added before each line feed");
    const CLI::Option* pty_given =
        run->add_option("--pty", options.pty_link,
                        "bridge UART2's line to a pseudo-terminal; PATH, when given, becomes a "
                        "symbolic link to it")
            ->expected(0, 1)
            ->option_text("[PATH]");
    const CLI::Option* tcp_given =
        run->add_option("--tcp", tcp,
                        "serve UART2's line to one TCP client at [ADDR:]PORT (ADDR 127.0.0.1)")
            ->option_text("[ADDR:]PORT");
    run->add_flag(
        "--rfc2217", options.rfc2217,
        "with --tcp: speak RFC 2217 (Telnet COM port control): the client sets the rate, sends "
        "breaks, and resets the board with DTR");
    // A flag, so that its factor is only ever taken with '=': "--realtime" alone reads "true".
    const CLI::Option* realtime_given =
        run->add_flag("--realtime", realtime,
                      "keep simulated time in step with the wall clock, --realtime=FACTOR times "
                      "as fast, --realtime=max as fast as possible (default: 1 with --pty, "
                      "--tcp, --gdb, --web and a terminal's --stdio)")
            ->option_text("[=FACTOR]");
    run->add_flag("--exit-on-hangup", options.exit_on_hangup,
                  "end the run when the client hangs up");
    const CLI::Option* record_given =
        run->add_option("--record", options.record,
                        "write what the client sent, with its times and rates, for --replay")
            ->type_name("FILE");
    const CLI::Option* replay_given =
        run->add_option("--replay", options.replay,
                        "send what a --record file holds, as fast as possible")
            ->type_name("FILE");
    std::string gdb;
    const CLI::Option* gdb_given =
        run->add_option("--gdb", gdb,
                        "serve GDB's remote protocol on [ADDR:]PORT (address 127.0.0.1 if none)")
            ->type_name("[ADDR:]PORT");
    run->add_flag("--gdb-wait", options.gdb_wait, "with --gdb: wait at reset for the debugger");
    std::string web;
    const CLI::Option* web_given = run->add_option(
        "--web", web,
        "serve the board's page on [ADDR:]PORT (address 127.0.0.1 if none, port 0: a free one); "
        "its address, with its token, is printed");
    std::string history, go_to;
    const CLI::Option* history_given =
        run->add_option("--history", history,
                        fmt::format("with --gdb: memory for going back in time (default {}M)",
                                    options.history >> 20));
    const CLI::Option* go_to_given =
        run->add_option("--goto", go_to,
                        "with --replay and --gdb: run the replay to TIME, then wait there for "
                        "the debugger")
            ->option_text("TIME");

    // "--strict LEVEL" as "--strict=LEVEL" for a LEVEL there is; else the flag stands alone.
    std::vector<std::string> joined;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool level =
            i + 1 < args.size() &&
            (args[i + 1] == "note" || args[i + 1] == "warning" || args[i + 1] == "error");
        if (args[i] == "--strict" && level)
            joined.push_back("--strict=" + args[++i]);
        else
            joined.push_back(args[i]);
    }
    std::vector<std::string> reversed(joined.rbegin(), joined.rend());
    try {
        app.parse(reversed);
        if (version && !app.got_subcommand(run)) {
            CommandLine out;
            out.version = true;
            return out;
        }
        if (!app.got_subcommand(run))
            throw CLI::RequiredError("A subcommand");
    } catch (const CLI::CallForHelp&) {
        return {std::nullopt, 0, (app.got_subcommand(run) ? run->help("vboard") : app.help())};
    } catch (const CLI::ParseError& e) {
        // Without a command the parser only knows that one is missing; say what is there.
        if (!app.got_subcommand(run)) {
            const std::string usage = "vboard run FIRMWARE.elf [OPTIONS] (vboard run --help)";
            const bool named = !args.empty() && !args.front().starts_with('-');
            return {std::nullopt, kUsageError,
                    named ? fmt::format("unknown command {}: {}", quote_value(args.front()), usage)
                          : "no command given: " + usage};
        }
        // "--strict WORD" with a WORD that is no level leaves an argument too many (WORD, or
        // the image whose place WORD took): WORD is what is wrong.
        if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
            for (std::size_t i = 0; i + 1 < args.size(); ++i) {
                if (args[i] == "--strict" && !args[i + 1].starts_with('-'))
                    return {std::nullopt, kUsageError, bad_strict_level(args[i + 1])};
            }
        }
        // The parser's messages repeat what it was given.
        return {std::nullopt, kUsageError, one_line(e.what(), kParserMessageChars)};
    }

    try {
        // --stdio on a terminal is a session with a person; from a pipe or a file, a send.
        const bool stdio_terminal = options.stdio && isatty(STDIN_FILENO) == 1;
        const bool client = *pty_given || *tcp_given || stdio_terminal;
        options.pty = bool(*pty_given);
        const CLI::Option* clients[] = {pty_given, tcp_given, stdio_given, web_given};
        if (std::ranges::count_if(clients, [](const CLI::Option* o) { return bool(*o); }) > 1)
            throw BadValue{
                "--pty, --tcp, --stdio and --web cannot be used together (one client "
                "on the line)"};
        if (options.rfc2217 && !*tcp_given)
            throw BadValue{"--rfc2217 needs --tcp (it is spoken on the TCP port)"};
        if (*no_crlf_given && !options.stdio)
            throw BadValue{"--no-crlf needs --stdio (it is how the terminal shows line ends)"};
        options.rate_from_terminal = options.pty || options.rfc2217;
        if (*baud_given && baud == "terminal") {
            if (!options.rate_from_terminal)
                throw BadValue{
                    "--baud terminal needs --pty or --tcp with --rfc2217 (a client whose rate "
                    "the host follows)"};
        } else if (*baud_given) {
            const auto rate = parse_number(baud);
            if (!rate || *rate <= 0)
                throw BadValue{fmt::format("bad rate {} for --baud (a positive number of bit/s)",
                                           quote_value(baud))};
            options.rate.baud = *rate;
            options.rate_from_terminal = false;
        }
        if (*web_given) {
            options.web = parse_tcp_endpoint(web);
            if (!options.web)
                throw BadValue{fmt::format(
                    "bad address {} for --web ([ADDR:]PORT: a port 0 to 65535, ADDR a numeric "
                    "IPv4 address or an IPv6 one in brackets)",
                    quote_value(web))};
        }
        if (*tcp_given) {
            options.tcp = parse_tcp_endpoint(tcp);
            if (!options.tcp)
                throw BadValue{fmt::format(
                    "bad address {} for --tcp ([ADDR:]PORT: a port 0 to 65535, ADDR a numeric "
                    "IPv4 address or an IPv6 one in brackets)",
                    quote_value(tcp))};
        }
        if (*realtime_given && realtime == "max") {
            options.realtime = std::nullopt;  // asked for: no default pacing
        } else if (*realtime_given) {
            const auto factor = realtime == "true" ? 1.0 : parse_number(realtime);
            if (!factor || *factor <= 0)
                throw BadValue{fmt::format(
                    "bad factor {} for --realtime (a positive number: 2 runs twice as fast as "
                    "the wall clock; or max)",
                    quote_value(realtime))};
            options.realtime = *factor;
        } else if (client || options.web) {
            options.realtime = 1.0;
        }
        if (!*pty_given && !*tcp_given && options.exit_on_hangup)
            throw BadValue{"--exit-on-hangup needs --pty or --tcp"};
        if (!client && *record_given)
            throw BadValue{
                "--record needs --pty, --tcp or --stdio on a terminal (it records what the "
                "client sends)"};
        if (*replay_given) {
            for (const CLI::Option* o : {pty_given, tcp_given, stdio_given, web_given, record_given,
                                         baud_given, error_given, run_for_given}) {
                if (*o)
                    throw BadValue{fmt::format(
                        "--replay cannot be used with {}: the record gives the host's bytes, "
                        "its rates and the run's length",
                        o->get_name())};
            }
        }
        if (*receiver_given) {
            const auto receiver = host_receiver_named(host_receiver);
            if (!receiver)
                throw BadValue{fmt::format("bad receiver {} for --host-receiver (x16 or ideal)",
                                           quote_value(host_receiver))};
            options.host_receiver = *receiver;
        }
        if (*error_given) {
            const auto error = parse_number(baud_error);
            if (!error || *error <= -100 || *error >= 100) {
                throw BadValue{fmt::format(
                    "bad percent {} for --baud-error (a number above -100 and below 100)",
                    quote_value(baud_error))};
            }
            options.rate.error_percent = *error;
        }
        // RunOptions takes an empty name for "no file": a given one must name a file.
        for (const auto& [given, path] :
             {std::pair{vcd_given, &options.vcd}, std::pair{trace_given, &options.trace_access},
              std::pair{events_given, &options.events}, std::pair{record_given, &options.record},
              std::pair{replay_given, &options.replay},
              std::pair{coverage_given, &options.coverage}}) {
            if (*given && path->empty())
                throw BadValue{fmt::format("empty file name for {}", given->get_name())};
        }
        if (*json_bytes_given && !options.json)
            throw BadValue{"--json-bytes needs --json"};
        for (const std::string& path : options.profiles) {
            if (path.empty())
                throw BadValue{fmt::format("empty file name for {}", profile_given->get_name())};
        }
        if (options.events == "-" && (options.json || options.stdio))
            throw BadValue{
                fmt::format("{} and --events - cannot be used together (both take stdout)",
                            options.json ? "--json" : "--stdio")};
        if (*strict_given) {
            if (strict == "true")
                strict = "warning";  // the flag without a value
            const Severity levels[] = {Severity::Note, Severity::Warning, Severity::Error};
            for (Severity level : levels) {
                if (strict == to_string(level))
                    options.strict = level;
            }
            if (!options.strict)
                throw BadValue{bad_strict_level(strict)};
        }
        if (*noise_given) {
            const auto rate = parse_number(noise);
            if (!rate || *rate < 0 || *rate > 1)
                throw BadValue{
                    fmt::format("bad probability {} for --noise (a number from 0 to 1: 1e-4)",
                                quote_value(noise))};
            options.noise.rate = *rate;
        }
        if (*seed_given) {
            const char* end = seed.data() + seed.size();
            const auto [ptr, ec] = std::from_chars(seed.data(), end, options.noise.seed);
            if (seed.empty() || ec != std::errc() || ptr != end)
                throw BadValue{fmt::format("bad seed {} for --seed (a whole number from 0 to {})",
                                           quote_value(seed),
                                           std::numeric_limits<std::uint64_t>::max())};
        }
        for (const std::string& g : glitches)
            options.holds.push_back(hold_of("--glitch", g));
        for (const std::string& b : breaks)
            options.holds.push_back(hold_of("--break", b));
        if (*gdb_given) {
            options.gdb = parse_tcp_endpoint(gdb);
            if (!options.gdb) {
                throw BadValue{fmt::format(
                    "bad address {} for --gdb ([ADDR:]PORT: a port 0 to 65535, ADDR a numeric "
                    "IPv4 address or an IPv6 one in brackets)",
                    quote_value(gdb))};
            }
            // A person debugs: paced unless --realtime says otherwise.
            if (!*realtime_given)
                options.realtime = 1.0;
        } else if (options.gdb_wait) {
            throw BadValue{"--gdb-wait needs --gdb"};
        }
        if (*history_given) {
            if (!options.gdb)
                throw BadValue{"--history needs --gdb"};
            options.history = history_budget_of(history);
        }
        if (*go_to_given) {
            if (!options.gdb || options.replay.empty())
                throw BadValue{"--goto needs --replay and --gdb"};
            options.go_to = duration_of("--goto", go_to);
        }
        const Picos gap = *gap_given ? duration_of("--char-gap", char_gap) : send_defaults.gap;
        if (*start_given)
            options.start_at = duration_of("--start-at", start_at);
        if (*run_for_given && run_for == "inf")
            options.run_for = kNever;
        else if (*run_for_given)
            options.run_for = duration_of("--run-for", run_for);
        else if (client || options.gdb || options.web)
            options.run_for = kNever;

        std::size_t next_send = 0, next_hex = 0, next_file = 0, next_wait = 0;
        for (const CLI::Option* o : run->parse_order()) {
            if (o == send) {
                const std::string& text = sends.at(next_send++);
                options.steps.push_back({{text.begin(), text.end()}, gap, 0});
            } else if (o == send_hex) {
                const std::string& text = hex_sends.at(next_hex++);
                HexBytes hex = parse_hex_bytes(text);
                if (!hex.error.empty()) {
                    throw BadValue{fmt::format("bad hex string {} for --send-hex: {} {}",
                                               quote_value(text), hex.error, kHexForm)};
                }
                options.steps.push_back({std::move(hex.bytes), gap, 0});
            } else if (o == send_file) {
                const std::string& path = file_sends.at(next_file++);
                if (path.empty())
                    throw BadValue{"empty file name for --send-file"};
                options.send_files.push_back({options.steps.size(), path});
                options.steps.push_back({{}, gap, 0});
            } else if (o == wait) {
                options.steps.push_back({{}, 0, duration_of("--wait", waits.at(next_wait++))});
            }
        }
        const char* source = *pty_given      ? "--pty"
                             : *tcp_given    ? "--tcp"
                             : options.stdio ? "--stdio"
                             : *replay_given ? "--replay"
                                             : nullptr;
        if (!options.steps.empty() && source) {
            throw BadValue{fmt::format(
                "--send, --send-hex, --send-file and --wait cannot be used with {}: the host's "
                "bytes come from the {}",
                source,
                *replay_given   ? "record"
                : options.stdio ? "standard input"
                                : "client")};
        }
        // From a pipe or a file the bytes of standard input are sent, and --run-for counts
        // from the last one.
        if (options.stdio && !stdio_terminal) {
            options.send_files.push_back({options.steps.size(), "-"});
            options.steps.push_back({{}, gap, 0});
            options.steps.push_back({{}, 0, options.run_for});
            options.run_for = kNever;
            options.end_with_steps = true;
        }
    } catch (const BadValue& e) {
        return {std::nullopt, kUsageError, e.message};
    }
    return {std::move(options), 0, {}, false};
}

}  // namespace vboard
