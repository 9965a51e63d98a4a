// The vboard program: its command line, and whole runs of the firmware through the built
// binary (stdout, stderr, exit status, JSON, waveform, access trace).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "board/board_fixture.h"
#include "child_process.h"
#include "cli/run_options.h"
#include "cli/run_report.h"
#include "file_text.h"
#include "sigrok.h"

namespace vboard::test {
namespace {

// ---- The command line ----

CommandLine parse(std::vector<std::string> args) {
    return parse_command_line(args);
}

struct OptionErrorCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // the start of the one line
};

void PrintTo(const OptionErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionError : public ::testing::TestWithParam<OptionErrorCase> {};

TEST_P(OptionError, IsOneLineAndExitStatus2) {
    const OptionErrorCase& c = GetParam();
    const CommandLine command = parse(c.args);
    EXPECT_FALSE(command.run);
    EXPECT_EQ(command.exit_status, 2);
    EXPECT_TRUE(command.text.starts_with(c.message)) << command.text;
    EXPECT_EQ(command.text.find('\n'), std::string::npos) << command.text;
}

const OptionErrorCase kOptionErrorCases[] = {
    {"json_bytes_alone", {"run", "fw.elf", "--json-bytes"}, "--json-bytes needs --json"},
    {"events_and_json_on_stdout",
     {"run", "fw.elf", "--events", "-", "--json"},
     "--json and --events - cannot be used together"},
    {"no_command", {}, "no command given: vboard run FIRMWARE.elf [OPTIONS] (vboard run --help)"},
    {"unknown_command", {"frob", "fw.elf"}, "unknown command 'frob': vboard run"},
    {"option_before_command", {"--baud", "9600"}, "no command given: vboard run"},
    {"no_firmware", {"run"}, "FIRMWARE is required"},
    {"unknown_option",
     {"run", "fw.elf", "--speed", "2"},
     "The following arguments were not expected:"},
    {"rate_zero",
     {"run", "fw.elf", "--baud", "0"},
     "bad rate '0' for --baud (a positive number of bit/s)"},
    {"rate_negative", {"run", "fw.elf", "--baud", "-9600"}, "bad rate '-9600'"},
    {"rate_text", {"run", "fw.elf", "--baud", "fast"}, "bad rate 'fast'"},
    {"rate_trailing", {"run", "fw.elf", "--baud", "9600x"}, "bad rate '9600x'"},
    {"rate_twice", {"run", "fw.elf", "--baud", "1", "--baud", "2"}, "--baud"},
    {"percent_100", {"run", "fw.elf", "--baud-error", "100"}, "bad percent '100' for --baud-error"},
    {"percent_minus_100", {"run", "fw.elf", "--baud-error", "-100"}, "bad percent '-100'"},
    {"percent_text", {"run", "fw.elf", "--baud-error", "2%"}, "bad percent '2%'"},
    {"percent_plus_minus", {"run", "fw.elf", "--baud-error", "+-2"}, "bad percent '+-2'"},
    {"percent_two_plus", {"run", "fw.elf", "--baud-error", "++2"}, "bad percent '++2'"},
    {"receiver_unknown",
     {"run", "fw.elf", "--host-receiver", "x8"},
     "bad receiver 'x8' for --host-receiver (x16 or ideal)"},
    {"rate_plus_only", {"run", "fw.elf", "--baud", "+"}, "bad rate '+'"},
    {"wait_no_unit", {"run", "fw.elf", "--wait", "20"}, "bad duration '20' for --wait"},
    {"run_for_unit", {"run", "fw.elf", "--run-for", "1h"}, "bad duration '1h' for --run-for"},
    {"gap_negative", {"run", "fw.elf", "--char-gap", "-1ms"}, "bad duration '-1ms' for --char-gap"},
    {"start_at_text",
     {"run", "fw.elf", "--start-at", "soon"},
     "bad duration 'soon' for --start-at"},
    {"hex_odd", {"run", "fw.elf", "--send-hex", "303"}, "bad hex string '303' for --send-hex"},
    {"hex_digit", {"run", "fw.elf", "--send-hex", "3g"}, "bad hex string '3g'"},
    {"hex_prefix", {"run", "fw.elf", "--send-hex", "0x30"}, "bad hex string '0x30'"},
    {"hex_empty", {"run", "fw.elf", "--send-hex", " "}, "bad hex string ' '"},
    {"send_without_text", {"run", "fw.elf", "--send"}, "--send"},
    {"vcd_empty_name", {"run", "fw.elf", "--vcd", ""}, "empty file name for --vcd"},
    {"trace_empty_name",
     {"run", "fw.elf", "--trace-access", ""},
     "empty file name for --trace-access"},
    {"coverage_empty_name", {"run", "fw.elf", "--coverage", ""}, "empty file name for --coverage"},
    {"profile_empty_name",
     {"run", "fw.elf", "--profile", "a.json", "--profile", ""},
     "empty file name for --profile"},
    // Values are quoted with their control characters escaped.
    {"unknown_command_newline", {"ru\nn", "fw.elf"}, "unknown command 'ru\\nn': vboard run"},
    {"rate_newline", {"run", "fw.elf", "--baud", "9600\n"}, "bad rate '9600\\n' for --baud"},
    {"duration_tab", {"run", "fw.elf", "--wait", "1\tms"}, "bad duration '1\\tms' for --wait"},
    {"hex_where",
     {"run", "fw.elf", "--send-hex", "30 31 3z"},
     "bad hex string '30 31 3z' for --send-hex: bad digit 'z' at byte 7"},
    {"hex_odd_where",
     {"run", "fw.elf", "--send-hex", "30 313"},
     "bad hex string '30 313' for --send-hex: odd number of digits in the "
     "group at byte 3"},
    {"hex_escape",
     {"run", "fw.elf", "--send-hex", "30\x01"},
     "bad hex string '30\\x01' for --send-hex: bad digit '\\x01' at byte 2"},
    // A byte that is not part of a UTF-8 character is escaped; a whole character stays.
    {"hex_not_utf8",
     {"run", "fw.elf", "--send-hex", "\xc3\xa9"},
     "bad hex string '\xc3\xa9' for --send-hex: bad digit '\\xc3' at byte 0"},
    {"rate_stray_bytes",
     {"run", "fw.elf", "--baud", "96\xff\xc2\x9b"},
     "bad rate '96\\xff\\xc2\\x9b' for --baud"},
    {"strict_level",
     {"run", "fw.elf", "--strict=loud"},
     "bad level 'loud' for --strict (note, warning or error)"},
    {"noise_above_1", {"run", "fw.elf", "--noise", "2"}, "bad probability '2' for --noise"},
    {"seed_text", {"run", "fw.elf", "--seed", "x"}, "bad seed 'x' for --seed"},
    {"glitch_without_width",
     {"run", "fw.elf", "--glitch", "10ms"},
     "bad value '10ms' for --glitch (TIME:DURATION"},
    {"break_bad_duration",
     {"run", "fw.elf", "--break", "10ms:long"},
     "bad duration 'long' for --break"},
    {"send_file_empty_name",
     {"run", "fw.elf", "--send-file", ""},
     "empty file name for --send-file"},
    {"pty_and_tcp",
     {"run", "fw.elf", "--pty", "--tcp", "5000"},
     "--pty, --tcp, --stdio and --web cannot be used together"},
    {"stdio_and_tcp",
     {"run", "fw.elf", "--stdio", "--tcp", "5000"},
     "--pty, --tcp, --stdio and --web cannot be used together"},
    {"web_and_pty",
     {"run", "fw.elf", "--web", "0", "--pty"},
     "--pty, --tcp, --stdio and --web cannot be used together"},
    {"web_bad_address",
     {"run", "fw.elf", "--web", "localhost:80"},
     "bad address 'localhost:80' for --web ([ADDR:]PORT"},
    {"web_with_replay",
     {"run", "fw.elf", "--replay", "r.txt", "--web", "0"},
     "--replay cannot be used with --web"},
    {"baud_terminal_without_pty",
     {"run", "fw.elf", "--tcp", "5000", "--baud", "terminal"},
     "--baud terminal needs --pty or --tcp with --rfc2217"},
    {"rfc2217_without_tcp", {"run", "fw.elf", "--pty", "--rfc2217"}, "--rfc2217 needs --tcp"},
    {"no_crlf_without_stdio", {"run", "fw.elf", "--no-crlf"}, "--no-crlf needs --stdio"},
    {"send_with_stdio",
     {"run", "fw.elf", "--stdio", "--send", "0"},
     "--send, --send-hex, --send-file and --wait cannot be used with --stdio: the host's bytes "
     "come from the standard input"},
    // A word after --strict that is no level is one, not an argument too many.
    {"strict_level_apart",
     {"run", "fw.elf", "--strict", "notes"},
     "bad level 'notes' for --strict (note, warning or error)"},
    {"strict_level_apart_before_image",
     {"run", "--strict", "notes", "fw.elf"},
     "bad level 'notes' for --strict (note, warning or error)"},
    {"tcp_port_too_big", {"run", "fw.elf", "--tcp", "65536"}, "bad address '65536' for --tcp"},
    {"tcp_name", {"run", "fw.elf", "--tcp", "localhost:5000"}, "bad address"},
    {"tcp_no_port", {"run", "fw.elf", "--tcp", "127.0.0.1:"}, "bad address"},
    {"tcp_v6_without_brackets", {"run", "fw.elf", "--tcp", "::1:5000"}, "bad address"},
    {"realtime_zero", {"run", "fw.elf", "--realtime=0"}, "bad factor '0' for --realtime"},
    {"realtime_text", {"run", "fw.elf", "--realtime=fast"}, "bad factor 'fast'"},
    {"run_for_infinity",
     {"run", "fw.elf", "--run-for", "infinity"},
     "bad duration 'infinity' for --run-for"},
    {"hangup_without_client",
     {"run", "fw.elf", "--exit-on-hangup"},
     "--exit-on-hangup needs --pty or --tcp"},
    {"record_without_client", {"run", "fw.elf", "--record", "r.txt"}, "--record needs"},
    {"record_empty_name", {"run", "fw.elf", "--pty", "--record", ""}, "empty file name"},
    {"replay_with_pty",
     {"run", "fw.elf", "--replay", "r.txt", "--pty"},
     "--replay cannot be used with --pty"},
    {"replay_with_baud",
     {"run", "fw.elf", "--replay", "r.txt", "--baud", "9600"},
     "--replay cannot be used with --baud"},
    {"replay_with_run_for",
     {"run", "fw.elf", "--replay", "r.txt", "--run-for", "1s"},
     "--replay cannot be used with --run-for"},
    {"send_with_pty",
     {"run", "fw.elf", "--pty", "--send", "0"},
     "--send, --send-hex, --send-file and --wait cannot be used with --pty"},
    {"wait_with_replay",
     {"run", "fw.elf", "--replay", "r.txt", "--wait", "1ms"},
     "--send, --send-hex, --send-file and --wait cannot be used with --replay"}};

INSTANTIATE_TEST_SUITE_P(Table, OptionError, ::testing::ValuesIn(kOptionErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, DefaultsAndStepsInCommandLineOrder) {
    const CommandLine plain = parse({"run", "fw.elf"});
    ASSERT_TRUE(plain.run);
    EXPECT_EQ(plain.run->firmware, "fw.elf");
    EXPECT_EQ(plain.run->rate.baud, 115200.0);
    EXPECT_EQ(plain.run->rate.error_percent, 0.0);
    EXPECT_EQ(plain.run->start_at, 10 * kMs);
    EXPECT_EQ(plain.run->run_for, 2 * kPicosPerSecond);
    EXPECT_TRUE(plain.run->steps.empty());
    EXPECT_FALSE(plain.run->json);
    EXPECT_FALSE(plain.run->strict);
    EXPECT_EQ(plain.run->vcd, "");
    EXPECT_EQ(plain.run->trace_access, "");
    const CommandLine one_send = parse({"run", "fw.elf", "--send", "a"});
    ASSERT_TRUE(one_send.run);
    ASSERT_EQ(one_send.run->steps.size(), 1u);
    EXPECT_EQ(one_send.run->steps[0].gap, 0u);

    const CommandLine c =
        parse({"run",          "fw.elf",     "--wait",     "1ms",    "--send", "a",       "--baud",
               "9600.5",       "--send-hex", "62 6364",    "--wait", "20us",   "--send",  "-x",
               "--baud-error", "-1.5",       "--char-gap", "100ns",  "--json", "--strict"});
    ASSERT_TRUE(c.run) << c.text;
    const auto& s = c.run->steps;
    ASSERT_EQ(s.size(), 5u);
    EXPECT_TRUE(s[0].bytes.empty());
    EXPECT_EQ(s[0].wait, 1 * kMs);
    EXPECT_EQ(s[1].bytes, std::vector<std::uint8_t>{'a'});
    EXPECT_EQ(s[2].bytes, (std::vector<std::uint8_t>{'b', 'c', 'd'}));
    EXPECT_TRUE(s[3].bytes.empty());
    EXPECT_EQ(s[3].wait, 20 * kUs);
    EXPECT_EQ(s[4].bytes, (std::vector<std::uint8_t>{'-', 'x'}));
    // --char-gap, given after the first sends, applies to every send.
    for (std::size_t k : {1, 2, 4})
        EXPECT_EQ(s[k].gap, 100'000u) << k;
    EXPECT_EQ(c.run->rate.baud, 9600.5);
    EXPECT_EQ(c.run->rate.error_percent, -1.5);
    EXPECT_TRUE(c.run->json);
    EXPECT_TRUE(c.run->strict);

    // A number may carry a leading '+', as in "--baud-error +2" (2 % fast).
    const CommandLine plus = parse({"run", "fw.elf", "--baud", "+9600", "--baud-error", "+2"});
    ASSERT_TRUE(plus.run) << plus.text;
    EXPECT_EQ(plus.run->rate.baud, 9600.0);
    EXPECT_EQ(plus.run->rate.error_percent, 2.0);
}

// A value that looks like a list ("[a,b]", "[]") is one value, sent as it stands; the steps
// stay in the order given.
TEST(CommandLine, ListLikeValuesAreTakenAsTheyStand) {
    const CommandLine c = parse({"run", "fw.elf", "--send", "[]", "--wait", "1ms", "--send",
                                 "[a,b]", "--send-hex", "[30]"});
    ASSERT_FALSE(c.run);
    EXPECT_NE(c.text.find("bad hex string '[30]'"), std::string::npos) << c.text;

    const CommandLine ok =
        parse({"run", "fw.elf", "--send", "[]", "--wait", "1ms", "--send", "[a,b]"});
    ASSERT_TRUE(ok.run) << ok.text;
    const auto& s = ok.run->steps;
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].bytes, (std::vector<std::uint8_t>{'[', ']'}));
    EXPECT_EQ(s[1].wait, 1 * kMs);
    EXPECT_EQ(s[2].bytes, (std::vector<std::uint8_t>{'[', 'a', ',', 'b', ']'}));
}

// A long value is cut in the message, which says where the fault is.
TEST(CommandLine, LongValuesAreCutAndTheFaultLocated) {
    std::string hex;
    while (hex.size() < 120'000)
        hex += "30 ";
    hex += "3z";
    const CommandLine c = parse({"run", "fw.elf", "--send-hex", hex});
    EXPECT_EQ(c.exit_status, 2);
    EXPECT_NE(c.text.find(fmt::format("... ({} bytes) for --send-hex: bad digit 'z' at byte {} ",
                                      hex.size(), hex.size() - 1)),
              std::string::npos)
        << c.text;
    EXPECT_LT(c.text.size(), 200u) << c.text;
    // The parser's own messages repeat what they did not take: cut too, on one line.
    const CommandLine unknown = parse({"run", "fw.elf", std::string(100'000, 'x') + "\n"});
    EXPECT_EQ(unknown.exit_status, 2);
    EXPECT_LT(unknown.text.size(), 300u) << unknown.text;
    EXPECT_EQ(unknown.text.find('\n'), std::string::npos);
}

TEST(CommandLine, StreamsAndLineFaults) {
    const CommandLine c = parse({"run", "fw.elf", "--send", "a", "--send-file", "in.bin",
                                 "--send-file", "-", "--char-gap", "1us", "--glitch", "10ms:2us",
                                 "--break", "1e-1s:5ms", "--noise", "1e-4", "--seed", "42"});
    ASSERT_TRUE(c.run) << c.text;
    const RunOptions& o = *c.run;
    ASSERT_EQ(o.steps.size(), 3u);
    ASSERT_EQ(o.send_files.size(), 2u);
    EXPECT_EQ(o.send_files[0].step, 1u);
    EXPECT_EQ(o.send_files[0].path, "in.bin");
    EXPECT_EQ(o.send_files[1].step, 2u);
    EXPECT_EQ(o.send_files[1].path, "-");
    EXPECT_EQ(o.steps[2].gap, kUs);
    ASSERT_EQ(o.holds.size(), 2u);
    EXPECT_EQ(o.holds[0].at, 10 * kMs);
    EXPECT_EQ(o.holds[0].width, 2 * kUs);
    EXPECT_EQ(o.holds[1].at, 100 * kMs);
    EXPECT_EQ(o.holds[1].width, 5 * kMs);
    EXPECT_EQ(o.noise.rate, 1e-4);
    EXPECT_EQ(o.noise.seed, 42u);
}

// A client on the line makes the run interactive: the rate follows the terminal (--pty), time
// is paced, and the run lasts until it is ended.
TEST(CommandLine, ClientDefaults) {
    const CommandLine pty = parse({"run", "fw.elf", "--pty"});
    ASSERT_TRUE(pty.run) << pty.text;
    EXPECT_TRUE(pty.run->pty);
    EXPECT_EQ(pty.run->pty_link, "");
    EXPECT_TRUE(pty.run->rate_from_terminal);
    EXPECT_EQ(pty.run->realtime, 1.0);
    EXPECT_EQ(pty.run->run_for, kNever);

    const CommandLine linked = parse({"run", "fw.elf", "--pty", "/tmp/board", "--baud", "9600",
                                      "--realtime=2.5", "--run-for", "3s", "--exit-on-hangup"});
    ASSERT_TRUE(linked.run) << linked.text;
    EXPECT_EQ(linked.run->pty_link, "/tmp/board");
    EXPECT_FALSE(linked.run->rate_from_terminal);
    EXPECT_EQ(linked.run->rate.baud, 9600.0);
    EXPECT_EQ(linked.run->realtime, 2.5);
    EXPECT_EQ(linked.run->run_for, 3 * kPicosPerSecond);
    EXPECT_TRUE(linked.run->exit_on_hangup);

    const CommandLine tcp = parse({"run", "fw.elf", "--tcp", "4000"});
    ASSERT_TRUE(tcp.run) << tcp.text;
    EXPECT_FALSE(tcp.run->rate_from_terminal);
    ASSERT_TRUE(tcp.run->tcp);
    EXPECT_EQ(tcp.run->tcp->address, "127.0.0.1") << "loopback unless an address is given";
    EXPECT_EQ(tcp.run->tcp->port, 4000);
    const CommandLine v6 = parse({"run", "fw.elf", "--tcp", "[::1]:0"});
    ASSERT_TRUE(v6.run) << v6.text;
    EXPECT_EQ(v6.run->tcp->address, "::1");

    // Without a client nothing is paced, and --run-for inf runs until a signal.
    const CommandLine plain = parse({"run", "fw.elf", "--run-for", "inf"});
    ASSERT_TRUE(plain.run) << plain.text;
    EXPECT_FALSE(plain.run->realtime);
    EXPECT_EQ(plain.run->run_for, kNever);
    const CommandLine replay = parse({"run", "fw.elf", "--replay", "r.txt", "--realtime"});
    ASSERT_TRUE(replay.run) << replay.text;
    EXPECT_EQ(replay.run->replay, "r.txt");
    EXPECT_EQ(replay.run->realtime, 1.0);
}

TEST(CommandLine, Rfc2217AndStrictLevelsAndZeroDurations) {
    // Over RFC 2217 the client sets the rate unless --baud fixes it.
    const CommandLine rfc = parse({"run", "fw.elf", "--tcp", "0", "--rfc2217"});
    ASSERT_TRUE(rfc.run) << rfc.text;
    EXPECT_TRUE(rfc.run->rfc2217);
    EXPECT_TRUE(rfc.run->rate_from_terminal);
    const CommandLine fixed = parse({"run", "fw.elf", "--tcp", "0", "--rfc2217", "--baud", "9600"});
    ASSERT_TRUE(fixed.run) << fixed.text;
    EXPECT_FALSE(fixed.run->rate_from_terminal);

    // --strict's level with '=' or as the next argument; the flag alone is a warning.
    const std::pair<std::vector<std::string>, Severity> levels[] = {
        {{"--strict"}, Severity::Warning},
        {{"--strict=note"}, Severity::Note},
        {{"--strict", "note"}, Severity::Note},
        {{"--strict", "error"}, Severity::Error},
    };
    for (const auto& [strict, level] : levels) {
        std::vector<std::string> args{"run", "fw.elf"};
        args.insert(args.end(), strict.begin(), strict.end());
        const CommandLine c = parse(args);
        ASSERT_TRUE(c.run) << c.text;
        EXPECT_EQ(c.run->strict, level) << strict.back();
    }

    const CommandLine zero = parse({"run", "fw.elf", "--char-gap", "0", "--start-at", "0", "--send",
                                    "0", "--wait", "0", "--run-for", "0"});
    ASSERT_TRUE(zero.run) << zero.text;
    EXPECT_EQ(zero.run->start_at, 0);
    EXPECT_EQ(zero.run->run_for, 0);
}

TEST(CommandLine, VersionAndTheSubcommandsListed) {
    EXPECT_TRUE(parse({"--version"}).version);
    const CommandLine help = parse({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    for (const char* line : {"\n  run  ", "\n  sweep  ", "--version"})
        EXPECT_NE(help.text.find(line), std::string::npos) << line << " in " << help.text;
    // Each option's value says what it takes.
    const CommandLine run_help = parse({"run", "--help"});
    for (const char* metavar : {"--wait DURATION", "--baud RATE", "--vcd FILE", "--tcp [ADDR:]PORT",
                                "--gdb [ADDR:]PORT", "--send-hex BYTES"})
        EXPECT_NE(run_help.text.find(metavar), std::string::npos) << metavar;
}

TEST(CommandLine, HelpGoesToStdoutWithStatus0) {
    const CommandLine c = parse({"run", "--help"});
    EXPECT_FALSE(c.run);
    EXPECT_EQ(c.exit_status, 0);
    EXPECT_NE(c.text.find("--send-hex"), std::string::npos);
    // The defaults it states are those a run without the options gets.
    for (const char* text :
         {"(default 115200)", "; default 0)", "(default 0s)", "(default 10ms)", "(default 2s)"})
        EXPECT_NE(c.text.find(text), std::string::npos) << text;
}

// A diagnostic as the run reports it: kept, and counted by its level.
void add_diagnostic(RunReport& report, const Diagnostic& d) {
    report.diagnostics.push_back(d);
    report.diagnostic_counts[static_cast<std::size_t>(d.level)] += 1;
}

TEST(ExitStatus, FromHowTheRunEndedAndStrict) {
    struct Case {
        StopReason reason;
        int program_status;
        bool diagnostic;
        int plain, strict;
    };
    const Case cases[] = {
        {StopReason::TimeReached, 0, false, 0, 0}, {StopReason::TimeReached, 0, true, 0, 1},
        {StopReason::Stuck, 0, true, 0, 1},        {StopReason::Lockup, 0, true, 0, 1},
        {StopReason::Exit, 0, false, 0, 0},        {StopReason::Exit, 3, false, 3, 3},
        {StopReason::Exit, 0, true, 0, 1},         {StopReason::Exit, 3, true, 3, 3},
        {StopReason::Breakpoint, 0, false, 1, 1},  {StopReason::SemihostingError, 0, false, 1, 1},
    };
    for (const Case& c : cases) {
        RunReport report;
        report.end.reason = c.reason;
        report.end.exit_status = c.program_status;
        if (c.diagnostic)
            add_diagnostic(report, {0, "something"});
        EXPECT_EQ(exit_status(report, std::nullopt), c.plain) << to_string(c.reason);
        EXPECT_EQ(exit_status(report, Severity::Warning), c.strict) << to_string(c.reason);
    }
}

// --strict fails on a diagnostic of its level or a more severe one.
TEST(ExitStatus, StrictLevels) {
    const std::optional<Severity> none;
    struct Case {
        Severity diagnostic;
        std::optional<Severity> strict;
        int status;
    };
    const Case cases[] = {
        {Severity::Note, none, 0},
        {Severity::Note, Severity::Note, 1},
        {Severity::Note, Severity::Warning, 0},
        {Severity::Warning, Severity::Warning, 1},
        {Severity::Warning, Severity::Error, 0},
        {Severity::Error, Severity::Error, 1},
        {Severity::Error, Severity::Note, 1},
    };
    for (const Case& c : cases) {
        RunReport report;
        add_diagnostic(report, {0, "something", c.diagnostic});
        EXPECT_EQ(exit_status(report, c.strict), c.status) << to_string(c.diagnostic);
    }
    const auto strict_of = [](std::vector<std::string> args) {
        return parse(std::move(args)).run->strict;
    };
    EXPECT_EQ(strict_of({"run", "fw.elf"}), none);
    EXPECT_EQ(strict_of({"run", "fw.elf", "--strict"}), Severity::Warning);
    EXPECT_EQ(strict_of({"run", "--strict=note", "fw.elf"}), Severity::Note);
    EXPECT_EQ(strict_of({"run", "--strict", "fw.elf"}), Severity::Warning);
    EXPECT_EQ(strict_of({"run", "fw.elf", "--strict=error"}), Severity::Error);
}

// Texts from the image need not be UTF-8; JSON gets U+FFFD for what is not.
TEST(JsonReport, BytesThatAreNotUtf8BecomeTheReplacementCharacter) {
    RunReport report;
    report.semihosting_output = "out\xff\n";
    report.diagnostics.push_back({0, "HardFault (in f\xfe)"});
    const nlohmann::json j = nlohmann::json::parse(report_json(report));
    EXPECT_EQ(j.at("semihosting_output"), "out\xef\xbf\xbd\n");
    EXPECT_EQ(j.at("diagnostics")[0].at("text"), "HardFault (in f\xef\xbf\xbd)");
}

// ---- The program ----

// One folder per test: CTest runs the tests of this program in parallel.
std::filesystem::path temp_dir() {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "vboard_program" /
                     ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
    return dir;
}

// The vboard program with `args`, as a user runs it.
ChildResult run_program(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VBOARD_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult r = run_child(argv, std::chrono::seconds(60));
    EXPECT_TRUE(r.started && !r.timed_out) << "vboard did not run to its end";
    return r;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(Program, FileErrorsAreOneLineAndExitStatus2) {
    const auto garbage = temp_dir() / "garbage.elf";
    std::ofstream(garbage) << "not an image\n";
    // The firmware with its negative_pulse moved out of SRAM, onto the GPIO's addresses.
    const auto pulse_outside = temp_dir() / "pulse_outside.elf";
    ASSERT_EQ(
        run_child({"arm-none-eabi-objcopy", "--strip-symbol", "negative_pulse", "--add-symbol",
                   "negative_pulse=0x400ff000", firmware_path(), pulse_outside.string()},
                  std::chrono::seconds(60))
            .exit_status,
        0);
    const std::vector<std::vector<std::string>> cases = {
        {"run", "/nonexistent/fw.elf"},
        {"run", garbage.string()},
        {"run", pulse_outside.string()},
        {"run", firmware_path(), "--vcd", "/nonexistent/dir/trace.vcd"},
        {"run", firmware_path(), "--trace-access", "/nonexistent/dir/trace.txt"},
        {"run", firmware_path(), "--baud", "1e11"},  // beyond what the terminal runs at
        {"run", firmware_path(), "--bogus"},
    };
    for (const auto& args : cases) {
        const ChildResult r = run_program(args);
        EXPECT_EQ(r.exit_status, 2) << args.back();
        EXPECT_TRUE(r.out.empty()) << args.back();
        EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
        EXPECT_TRUE(r.err.starts_with("vboard: ")) << r.err;
    }
}

// stderr without the diagnostics' lines, which go there as they happen.
std::string without_diagnostics(const std::string& err) {
    std::istringstream lines(err);
    std::string out, line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("vboard: note at ") && !line.starts_with("vboard: warning at ") &&
            !line.starts_with("vboard: error at "))
            out += line + "\n";
    }
    return out;
}

// Output that cannot be written (stdout on a full device) is an error, not a short output.
TEST(Program, StdoutThatCannotBeWrittenIsAnError) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::vector<std::vector<std::string>> cases = {
        {"run", "--help"},
        {"run", firmware_path(), "--send", "0", "--run-for", "50ms"},
        {"run", firmware_path(), "--run-for", "20ms", "--json"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv{"sh", "-c", "exec \"$@\" >/dev/full", "sh", VBOARD_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        const ChildResult r = run_child(argv, std::chrono::seconds(60));
        EXPECT_EQ(r.exit_status, 2) << args.back();
        EXPECT_EQ(without_diagnostics(r.err), "vboard: cannot write standard output\n")
            << args.back();
    }
}

// A diagnostic that cannot be written (stderr on a full device, or closed) is lost, never fatal:
// the run ends with its own status.
TEST(Program, StderrThatCannotBeWrittenLeavesTheStatus) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"run", firmware_path(), "--send", "0", "--run-for", "100ms"}, 0},
        {{"run", firmware_path(), "--run-for", "20ms", "--json"}, 0},
        {{"run", "/nonexistent/fw.elf"}, 2},
        {{"run", firmware_path(), "--bogus"}, 2},
        {{"sweep", firmware_path(), "--baud", "9600", "--baud-error", "0", "--first-char", "0"}, 0},
        {{"sweep", "/nonexistent/fw.elf", "--baud", "9600"}, 2},
    };
    for (const char* redirect : {"2>/dev/full", "2>&-"}) {
        for (const auto& c : cases) {
            std::vector<std::string> argv{"sh", "-c", fmt::format("exec \"$@\" {}", redirect), "sh",
                                          VBOARD_PROGRAM};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            const ChildResult r = run_child(argv, std::chrono::seconds(60));
            EXPECT_EQ(r.exit_status, c.status) << redirect << " " << c.args[1];
        }
    }
}

const std::string kBannerLine = "ORVEL-DK42 \n";
const std::string kCreditLine = "Orvel Labs auto-baud echo \n";
const std::string kHeartbeatLine = "ORVEL-DK42 Orvel Labs auto-baud echo \n";

TEST(Program, PrintsWhatTheTerminalReceived) {
    const ChildResult r =
        run_program({"run", firmware_path(), "--send", "0", "--wait", "20ms", "--send", "hello"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // The detection character comes back first, as the receiver made of it at its reset rate.
    const std::size_t banner = r.out.find(kBannerLine + kCreditLine);
    EXPECT_EQ(banner, 1u) << r.out;
    EXPECT_EQ(count_of(r.out, "hello"), 1u) << r.out;
    // Heartbeats at 13 ms, 517 ms, 1020 ms and 1523 ms.
    EXPECT_EQ(count_of(r.out, kHeartbeatLine), 4u) << r.out;
    EXPECT_EQ(r.out.size(),
              1 + kBannerLine.size() + kCreditLine.size() + 5 + 4 * kHeartbeatLine.size());
    EXPECT_EQ(count_of(r.err, "\n"), 2u) << r.err;  // the overrun, and the summary
    EXPECT_NE(r.err.find("vboard: ran 2.000"), std::string::npos) << r.err;
}

TEST(Program, JsonSummaryOfTheRun) {
    const ChildResult r = run_program({"run", firmware_path(), "--send", "0", "--wait", "20ms",
                                       "--send", "hello", "--json", "--json-bytes"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    const unsigned n = j.at("pulse_count");
    EXPECT_TRUE(n == 868 || n == 869) << n;
    EXPECT_EQ(j.at("baud_rate"), 100000000u / n);
    EXPECT_EQ(j.at("uart_divisor"), 11);
    EXPECT_NEAR(j.at("uart_baud").get<double>(), 20e6 / 176, 1e-6);
    EXPECT_EQ(j.at("framing_errors"), 0);
    EXPECT_EQ(j.at("lost_bytes"), 1);  // the detection character's overrun
    EXPECT_EQ(j.at("end"), "time reached");
    EXPECT_NEAR(j.at("simulated_seconds").get<double>(), 2.0, 1e-6);
    const std::string hex = j.at("received_hex");
    EXPECT_NE(hex.find("68656c6c6f"), std::string::npos);  // hello
    // When the host had each byte: in order, a frame (10 bits at 113636 Bd) apart at least,
    // the first after the detection character has gone out at 10 ms.
    const auto& received_at = j.at("received_seconds");
    ASSERT_EQ(received_at.size(), hex.size() / 2);
    EXPECT_GT(received_at[0].get<double>(), 0.010);
    for (std::size_t i = 1; i < received_at.size(); ++i)
        EXPECT_GE(received_at[i].get<double>() - received_at[i - 1].get<double>(), 10 / 113636.37);
    ASSERT_EQ(j.at("diagnostics").size(), 1u);
    const auto& overrun = j.at("diagnostics")[0];
    EXPECT_TRUE(overrun.at("text").get<std::string>().starts_with(
        "UART2: receive overrun before the rate was set"))
        << overrun;
    EXPECT_EQ(overrun.at("level"), "note");
    EXPECT_NEAR(overrun.at("at").get<double>(), 0.0100914, 1e-7);

    // Each heartbeat pass hands its 38 bytes to UART2 and then waits 500 ms. The last byte is
    // handed when 36 frames at 113636 Bd have gone out (the UART holds two), or 38 in the
    // first pass, which starts while the two last bytes of the credit line are still in it.
    const auto& toggles = j.at("ptc0_toggles");
    ASSERT_EQ(toggles.size(), 4u);
    const double frame = 10 / (20e6 / 176);
    for (std::size_t i = 1; i < toggles.size(); ++i) {
        const double spacing = toggles[i].get<double>() - toggles[i - 1].get<double>();
        const double printing = (i == 1 ? 38 : 36) * frame;
        EXPECT_GT(spacing, 0.5 + printing);
        EXPECT_LT(spacing, 0.5 + printing + 0.0001);
    }
    EXPECT_GT(toggles[0].get<double>(), 0.010);
    EXPECT_LT(toggles[0].get<double>(), 0.020);
}

// Without --json-bytes the summary counts what the arrays would hold, and holds no array that
// grows with the run.
TEST(Program, JsonCountsWithoutTheArraysUnlessAsked) {
    const std::vector<std::string> args{"run",  firmware_path(), "--send", "0",     "--wait",
                                        "20ms", "--send",        "hello",  "--json"};
    const ChildResult counted = run_program(args);
    std::vector<std::string> with_bytes = args;
    with_bytes.push_back("--json-bytes");
    const ChildResult listed = run_program(with_bytes);
    ASSERT_EQ(counted.exit_status, 0) << counted.err;
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    const nlohmann::json c = nlohmann::json::parse(counted.out);
    const nlohmann::json l = nlohmann::json::parse(listed.out);
    for (const char* array : {"received_hex", "received_seconds", "ptc0_toggles"})
        EXPECT_FALSE(c.contains(array)) << array;
    EXPECT_EQ(c.at("received_bytes"), l.at("received_hex").get<std::string>().size() / 2);
    EXPECT_EQ(c.at("ptc0_toggle_count"), l.at("ptc0_toggles").size());
    EXPECT_EQ(c.at("diagnostic_count"), l.at("diagnostics").size());
    EXPECT_GT(c.at("received_bytes").get<std::size_t>(), 100u);
}

TEST(Program, NothingHappenedIsNull) {
    const ChildResult r =
        run_program({"run", firmware_path(), "--run-for", "20ms", "--json", "--json-bytes"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at("pulse_count"), 0);
    EXPECT_TRUE(j.at("baud_rate").is_null());
    EXPECT_EQ(j.at("received_hex"), "");
    EXPECT_TRUE(j.at("ptc0_toggles").empty());
    EXPECT_TRUE(j.at("diagnostics").empty());
}

// The detection character's overrun, before the firmware has set the rate, is a note: a
// normal run passes --strict, and only --strict=note fails on it.
TEST(Program, VersionNamesTheCommit) {
    const ChildResult r = run_program({"--version"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(r.out.starts_with("vboard 0.1.0 (commit ")) << r.out;
    EXPECT_EQ(count_of(r.out, "\n"), 1u) << r.out;
}

TEST(Program, StrictFailsOnWarningsAndErrorsOrOnNotesWhenAsked) {
    EXPECT_EQ(run_program({"run", firmware_path(), "--run-for", "20ms", "--strict"}).exit_status,
              0);
    const ChildResult normal =
        run_program({"run", firmware_path(), "--send", "0", "--run-for", "50ms", "--strict"});
    EXPECT_EQ(normal.exit_status, 0) << normal.err;
    EXPECT_NE(normal.err.find("vboard: note at 0.0100"), std::string::npos) << normal.err;
    const ChildResult r =
        run_program({"run", firmware_path(), "--send", "0", "--run-for", "50ms", "--strict=note"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("1 diagnostics (1 note)"), std::string::npos) << r.err;
}

TEST(Program, AccessTraceNamesTheRegisters) {
    const auto trace = temp_dir() / "trace.txt";
    const ChildResult r = run_program({"run", firmware_path(), "--send", "0", "--run-for", "20ms",
                                       "--trace-access", trace.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string text = read_file(trace);
    EXPECT_NE(text.find(" W4 0x40048008 SIM_SOPT1 = 0x00000020 (in PWT_Init+0x"),
              std::string::npos);
    EXPECT_NE(text.find(" W1 0x4006c003 UART2_C2 = "), std::string::npos);
    EXPECT_NE(text.find(" W4 0xe000e100 NVIC_ISER = 0x20000000"), std::string::npos);
    EXPECT_TRUE(text.starts_with("0.000000")) << text.substr(0, 200);
}

// --coverage writes an lcov tracefile, --profile each format its extension names; an image
// without debug information is refused in one line before anything is written.
TEST(Program, CoverageAndProfileFilesByExtension) {
    const auto dir = temp_dir();
    const auto info = dir / "run.info", folded = dir / "run.folded", json = dir / "run.json",
               svg = dir / "run.svg";
    const ChildResult r =
        run_program({"run", firmware_path(), "--send", "0", "--wait", "20ms", "--send", "x",
                     "--run-for", "60ms", "--coverage", info.string(), "--profile", folded.string(),
                     "--profile", json.string(), "--profile", svg.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string tracefile = read_file(info);
    EXPECT_TRUE(tracefile.starts_with("TN:autobaud\nSF:")) << tracefile.substr(0, 100);
    EXPECT_NE(tracefile.find("/firmware/USER/main.cpp\nFN:"), std::string::npos);
    EXPECT_NE(tracefile.find("FNDA:2,UART2_IRQHandler\n"), std::string::npos);
    EXPECT_NE(read_file(folded).find("\nUART2_IRQHandler;UART_SendData "), std::string::npos);
    const auto speedscope = nlohmann::json::parse(read_file(json));
    EXPECT_EQ(speedscope.at("profiles").at(0).at("type"), "sampled");
    EXPECT_TRUE(read_file(svg).starts_with("<?xml")) << read_file(svg).substr(0, 100);

    const auto stripped = dir / "stripped.elf";
    ASSERT_EQ(run_child({"arm-none-eabi-strip", "--strip-debug", "-o", stripped.string(),
                         firmware_path()},
                        std::chrono::seconds(30))
                  .exit_status,
              0);
    const ChildResult refused =
        run_program({"run", stripped.string(), "--coverage", (dir / "new.info").string()});
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_NE(refused.err.find("no debug information"), std::string::npos) << refused.err;
    EXPECT_EQ(count_of(refused.err, "\n"), 1u) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "new.info"));
}

// A symbol name is the image's text: a line feed or an escape in it does not split or colour the
// trace's lines.
TEST(Program, AccessTraceEscapesTheImagesNames) {
    const auto dir = temp_dir();
    const auto image = (dir / "names.elf").string();
    ASSERT_EQ(run_child({"arm-none-eabi-objcopy", "--redefine-sym", "PWT_Init=PWT\nIn\x1bit",
                         firmware_path(), image},
                        std::chrono::seconds(60))
                  .exit_status,
              0);
    const auto trace = dir / "trace.txt";
    const ChildResult r = run_program(
        {"run", image, "--send", "0", "--run-for", "20ms", "--trace-access", trace.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string text = read_file(trace);
    EXPECT_NE(text.find(" W4 0x40048008 SIM_SOPT1 = 0x00000020 (in PWT\\nIn\\x1bit+0x"),
              std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    for (std::size_t at = 0, next; at < text.size(); at = next + 1) {
        next = text.find('\n', at);
        ASSERT_NE(next, std::string::npos);
        ASSERT_TRUE(text.substr(at, next - at).starts_with("0.")) << text.substr(at, 100);
    }
}

// sigrok's UART decoder reads the same bytes on the waveform's transmit line as the host
// terminal decoded, and the host's own bytes on the receive line.
TEST(Program, SigrokDecodesTheWaveformAsTheTerminalDid) {
    const auto vcd = temp_dir() / "run.vcd";
    const ChildResult r =
        run_program({"run", firmware_path(), "--send", "0", "--wait", "20ms", "--send", "hello",
                     "--run-for", "600ms", "--vcd", vcd.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // 20 ns samples are plenty for bits of 8.7 us and keep sigrok quick.
    EXPECT_EQ(sigrok_uart_bytes(vcd, "UART2_TX", 113636, 20), r.out);
    EXPECT_EQ(sigrok_uart_bytes(vcd, "UART2_RX", 115200, 20), "0hello");
}

// The times of the changes of one signal in a VCD file (nanoseconds), as the file declares it.
std::vector<std::uint64_t> vcd_changes(const std::string& vcd, const std::string& signal) {
    std::istringstream in(vcd);
    std::string line, code;
    std::uint64_t now = 0;
    std::vector<std::uint64_t> changes;
    bool dumping = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string var, wire, width, id, name;
        if (line.starts_with("$var") && (words >> var >> wire >> width >> id >> name) &&
            name == signal)
            code = id;
        else if (line == "$end")
            dumping = true;  // the end of $dumpvars, the initial values
        else if (line.starts_with("#"))
            now = std::stoull(line.substr(1));
        else if (dumping && !code.empty() && line.size() > 1 && line.substr(1) == code)
            changes.push_back(now);
    }
    return changes;
}

// One run's event stream holds, in time order, the detection with the count --json reports,
// every byte stdout carries, and every edge of PTC0 the waveform has: over a minute of
// heartbeats, most of it jumped over as repeating periods.
TEST(Program, EventStreamTellsWhatTheOtherOutputsHold) {
    const auto dir = temp_dir();
    const auto events_path = (dir / "run.jsonl").string();
    const auto vcd = (dir / "run.vcd").string();
    const std::vector<std::string> args{"run",       firmware_path(), "--send", "0",
                                        "--run-for", "60s",           "--vcd",  vcd};
    std::vector<std::string> with_events = args;
    with_events.insert(with_events.end(), {"--events", events_path});
    const ChildResult text = run_program(with_events);
    ASSERT_EQ(text.exit_status, 0) << text.err;
    std::vector<std::string> with_json = args;
    with_json.back() = vcd + ".json-run";
    with_json.push_back("--json");
    const ChildResult json_run = run_program(with_json);
    ASSERT_EQ(json_run.exit_status, 0) << json_run.err;
    const nlohmann::json summary = nlohmann::json::parse(json_run.out);

    std::istringstream lines(read_file(events_path));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const nlohmann::json hello = nlohmann::json::parse(line);
    EXPECT_EQ(hello.at("type"), "hello");
    EXPECT_EQ(hello.at("schema"), "vboard-events");
    EXPECT_EQ(hello.at("version"), 1);
    EXPECT_EQ(hello.at("t"), 0);
    std::uint64_t last = 0;
    std::string received;
    std::vector<std::uint64_t> ptc0_ns;
    std::vector<nlohmann::json> detections;
    while (std::getline(lines, line)) {
        const nlohmann::json e = nlohmann::json::parse(line);
        const std::uint64_t t = e.at("t");
        EXPECT_GE(t, last) << line;
        last = t;
        if (e.at("type") == "rx")
            received.push_back(static_cast<char>(e.at("byte").get<int>()));
        else if (e.at("type") == "pin" && e.at("pin") == "PTC0")
            ptc0_ns.push_back((t + 500) / 1000);
        else if (e.at("type") == "detect")
            detections.push_back(e);
    }
    ASSERT_EQ(detections.size(), 1u);
    EXPECT_EQ(detections[0].at("count"), summary.at("pulse_count"));
    EXPECT_EQ(detections[0].at("rate"), summary.at("baud_rate"));
    EXPECT_EQ(detections[0].at("divisor"), summary.at("uart_divisor"));
    EXPECT_EQ(received, text.out);
    EXPECT_GT(count_of(received, kHeartbeatLine), 100u);
    EXPECT_EQ(ptc0_ns, vcd_changes(read_file(vcd), "PTC0"));
    EXPECT_GT(ptc0_ns.size(), 100u);
}

// A run's memory does not grow with its length: ten hours of heartbeat (2.7 MB received,
// 72,000 edges of PTC0) with the summary or the event stream, and 116 days with the summary,
// each well within 64 MiB; an hour with the access trace (1.5 M records, 60 MiB when they were
// kept to the end) within 32 MiB. The peak is GNU time's, of the program alone.
TEST(Program, LongRunsKeepTheirMemoryBounded) {
    const auto file = temp_dir() / "output";
    struct Case {
        std::vector<std::string> args;
        long max_kib;
    };
    const Case cases[] = {
        {{"--run-for", "36000s", "--json"}, 64 * 1024},
        {{"--run-for", "36000s", "--events", file.string()}, 64 * 1024},
        {{"--run-for", "1e7s", "--json"}, 64 * 1024},
        {{"--run-for", "3600s", "--trace-access", file.string()}, 32 * 1024},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{"/usr/bin/time", "-f",     "%M", VBOARD_PROGRAM, "run",
                                      firmware_path(), "--send", "0"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ChildResult r = run_child(argv, std::chrono::minutes(2));
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const std::string peak = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_LT(std::stol(peak), c.max_kib) << c.args.back();
        const std::string& d = c.args[1];
        const std::string ran = d == "1e7s" ? "10000000." : d.substr(0, d.size() - 1) + ".";
        EXPECT_NE(r.err.find("vboard: ran " + ran), std::string::npos) << r.err;
        std::filesystem::remove(file);
    }
}

// ---- Hostile input ----

// An ELF file with no segments whose `symbols` symbols all name one string of `name_length`
// bytes: a few hundred kB that would be gigabytes if every symbol kept a copy of its name.
std::vector<std::uint8_t> symbol_bomb(std::uint32_t symbols, std::uint32_t name_length) {
    std::vector<std::uint8_t> f(52, 0);
    const auto put = [&f](std::size_t at, std::uint32_t v, unsigned bytes) {
        for (unsigned k = 0; k < bytes; ++k)
            f[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    const auto append = [&f](std::size_t n) {
        const std::size_t at = f.size();
        f.resize(at + n, 0);
        return static_cast<std::uint32_t>(at);
    };
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), f.begin());
    const std::uint32_t strtab = append(name_length + 2);
    std::fill_n(f.begin() + strtab + 1, name_length, 'a');
    const std::string names = std::string("\0.symtab\0.strtab\0.shstrtab\0", 27);
    const std::uint32_t shstrtab = append(names.size());
    std::copy(names.begin(), names.end(), f.begin() + shstrtab);
    const std::uint32_t symtab = append(std::size_t{symbols} * 16);
    for (std::uint32_t k = 0; k < symbols; ++k) {
        put(symtab + 16 * k, 1, 4);          // st_name: the long string
        put(symtab + 16 * k + 12, 0x12, 1);  // STB_GLOBAL, STT_FUNC
        put(symtab + 16 * k + 14, 1, 2);     // st_shndx
    }
    const std::uint32_t shoff = append(4 * 40);
    // name, type, offset, size, link, entsize of .symtab, .strtab, .shstrtab
    const std::uint32_t sections[3][6] = {{1, 2, symtab, symbols * 16, 2, 16},
                                          {9, 3, strtab, name_length + 2, 0, 0},
                                          {17, 3, shstrtab, 27, 0, 0}};
    for (unsigned s = 0; s < 3; ++s) {
        const std::size_t h = shoff + 40 * (s + 1);
        put(h, sections[s][0], 4);
        put(h + 4, sections[s][1], 4);
        put(h + 16, sections[s][2], 4);
        put(h + 20, sections[s][3], 4);
        put(h + 24, sections[s][4], 4);
        put(h + 36, sections[s][5], 4);
    }
    put(16, 2, 2);   // ET_EXEC
    put(18, 40, 2);  // EM_ARM
    put(20, 1, 4);
    put(32, shoff, 4);
    put(40, 52, 2);
    put(42, 32, 2);
    put(46, 40, 2);
    put(48, 4, 2);
    put(50, 3, 2);  // .shstrtab
    return f;
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

struct HostileCase {
    const char* name;
    std::vector<std::string> args;  // after "run"; IMAGE is a copy of the firmware
    std::string message;            // the one line starts with it, after "vboard: "
};

// Each is refused before the run in one line with status 2, at once and in little memory
// (the peak of the child's resident memory, address and UB sanitizers included), and the
// image it was given is left as it was.
TEST(Program, HostileInputIsRefusedInOneLineAtOnceInLittleMemory) {
    const auto dir = temp_dir();
    const auto image = (dir / "image.elf").string();
    std::filesystem::copy_file(firmware_path(), image,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string original = read_file(image);
    const auto fifo = (dir / "fifo").string();
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto sparse = (dir / "sparse.elf").string();
    std::ofstream(sparse).close();
    std::filesystem::resize_file(sparse, std::uintmax_t{2} << 30);
    const auto padded = (dir / "padded.elf").string();
    std::filesystem::copy_file(firmware_path(), padded,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(padded, std::uintmax_t{40} << 20);
    const auto bomb = (dir / "bomb.elf").string();
    const std::vector<std::uint8_t> bomb_bytes = symbol_bomb(20000, 64 << 10);  // 1.3 GB of names
    write_bytes(bomb, bomb_bytes);
    const auto out = (dir / "out.vcd").string();
    std::filesystem::remove(out);
    const auto moved = (dir / "moved.elf").string();
    ASSERT_EQ(run_child({"arm-none-eabi-objcopy", "--change-addresses", "0x10000000",
                         firmware_path(), moved},
                        std::chrono::seconds(60))
                  .exit_status,
              0);

    const HostileCase cases[] = {
        {"fifo", {fifo}, fifo + ": not a regular file (a FIFO)"},
        {"dev_zero", {"/dev/zero"}, "/dev/zero: not a regular file (a character device)"},
        {"folder", {dir.string()}, dir.string() + ": not a regular file (a directory)"},
        {"sparse_2GB", {sparse}, sparse + ": 2147483648 bytes, more than the 33701888"},
        {"padded_image", {padded}, padded + ": 41943040 bytes, more than the 33701888"},
        {"symbol_bomb",
         {bomb},
         fmt::format("{}: section and symbol names together are longer than the file ({} bytes)",
                     bomb, bomb_bytes.size())},
        {"segment_outside_memory", {moved}, moved + ": segment at 0x10000000 ("},
        {"vcd_is_the_image", {image, "--vcd", image}, "--vcd " + image + " is the image"},
        {"trace_is_the_image_by_another_path",
         {image, "--trace-access", (dir / "." / "image.elf").string()},
         "--trace-access " + (dir / "." / "image.elf").string() + " is the image"},
        {"outputs_to_one_file",
         {image, "--vcd", out, "--trace-access", (dir / "x" / ".." / "out.vcd").string()},
         "--vcd and --trace-access name one file"},
        {"output_is_a_sent_file",
         {image, "--send-file", out, "--vcd", out},
         "--vcd " + out + " is a file sent with --send-file"},
        {"output_is_a_fifo",
         {image, "--vcd", fifo},
         "--vcd " + fifo + " exists and is not a regular file"},
        {"output_is_a_device",
         {image, "--trace-access", "/dev/null"},
         "--trace-access /dev/null exists and is not a regular file"},
        {"unwritable_folder",
         {image, "--vcd", "/proc/run.vcd"},
         "cannot write VCD file /proc/run.vcd: "},
        {"folder_under_a_file",
         {image, "--trace-access", image + "/trace.txt"},
         "cannot write access trace " + image + "/trace.txt: Not a directory"},
        {"send_a_folder",
         {image, "--send-file", dir.string()},
         "--send-file " + dir.string() + ": a folder"},
    };
    // A child's peak memory (getrusage) counts what it held before its exec, a copy of this
    // test process, which grows with the tests run before it: the bound is above what a run
    // that reads nothing (--help) measures the same way.
    constexpr long kMemoryBoundKib = 64 << 10;
    const long baseline_kib = run_program({"run", "--help"}).max_rss_kib;
    for (const HostileCase& c : cases) {
        std::vector<std::string> args{"run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ChildResult r = run_program(args);
        EXPECT_EQ(r.exit_status, 2) << c.name;
        EXPECT_TRUE(r.out.empty()) << c.name;
        EXPECT_TRUE(r.err.starts_with("vboard: " + c.message)) << c.name << ": " << r.err;
        EXPECT_EQ(count_of(r.err, "\n"), 1u) << c.name << ": " << r.err;
        EXPECT_LT(r.wall, std::chrono::seconds(1)) << c.name;
        EXPECT_LT(r.max_rss_kib, baseline_kib + kMemoryBoundKib) << c.name;
    }
    EXPECT_EQ(read_file(image), original);
    EXPECT_FALSE(std::filesystem::exists(out));
    std::filesystem::remove(sparse);
    std::filesystem::remove(padded);
    // No temporary file is left beside the outputs.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

// Two outputs that name one file still to be made, whatever the names, are refused before the
// run, as they are when the file exists: in the folder the program runs in.
TEST(Program, OutputsNamingOneNewFileAreRefused) {
    const auto dir = temp_dir();
    std::filesystem::create_directories(dir / "sub");
    std::filesystem::remove(dir / "here");
    std::filesystem::create_directory_symlink(".", dir / "here");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--vcd", "n.txt", "--trace-access", "./n.txt"}, "--vcd and --trace-access name one file"},
        {{"--vcd", "n.vcd", "--trace-access", "sub/../n.vcd"},
         "--vcd and --trace-access name one file"},
        {{"--vcd", "n.vcd", "--trace-access", (dir / "n.vcd").string()},
         "--vcd and --trace-access name one file"},
        {{"--vcd", "here/n.vcd", "--trace-access", "n.vcd"},
         "--vcd and --trace-access name one file"},
        {{"--tcp", "0", "--vcd", "./n.rec", "--record", "n.rec"},
         "--vcd and --record name one file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{"sh",  "-c",           "cd \"$1\" && shift && exec \"$@\"",
                                      "sh",  dir.string(),   VBOARD_PROGRAM,
                                      "run", firmware_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ChildResult r = run_child(argv, std::chrono::seconds(60));
        EXPECT_EQ(r.exit_status, 2) << c.args[1] << " " << c.args[3];
        EXPECT_TRUE(r.err.starts_with("vboard: " + c.message)) << r.err;
    }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0u);
}

// An output replaced keeps its mode; a name as long as a folder allows can be written.
TEST(Program, OutputsKeepTheirModeAndTheLongestNames) {
    const auto dir = temp_dir();
    const auto vcd = dir / "private.vcd";
    std::ofstream(vcd) << "before\n";
    std::filesystem::permissions(
        vcd, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto trace = dir / std::string(250, 't');
    std::filesystem::remove(trace);
    const ChildResult r = run_program({"run", firmware_path(), "--run-for", "20ms", "--vcd",
                                       vcd.string(), "--trace-access", trace.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(read_file(vcd).starts_with("$version"));
    EXPECT_EQ(std::filesystem::status(vcd).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(read_file(trace).starts_with("0.000000")) << read_file(trace).substr(0, 100);
}

// A run that fails after it has begun (here the file it sends cannot be read at 10 ms) leaves
// the outputs that were there before it; one that goes through replaces them.
TEST(Program, OutputsAreReplacedOnlyByARunThatWentThrough) {
    const auto dir = temp_dir();
    const auto vcd = dir / "run.vcd";
    const auto trace = dir / "run.txt";
    std::ofstream(vcd) << "before\n";
    std::ofstream(trace) << "before\n";
    const ChildResult failed =
        run_program({"run", firmware_path(), "--send-file", "/proc/self/mem", "--run-for", "20ms",
                     "--vcd", vcd.string(), "--trace-access", trace.string()});
    EXPECT_EQ(failed.exit_status, 2) << failed.err;
    EXPECT_TRUE(failed.err.starts_with("vboard: --send-file /proc/self/mem: read error: "))
        << failed.err;
    EXPECT_EQ(read_file(vcd), "before\n");
    EXPECT_EQ(read_file(trace), "before\n");
    // Nor does one that cannot give its report (stdout on a full device).
    if (std::filesystem::exists("/dev/full")) {
        const ChildResult unreported =
            run_child({"sh", "-c", "exec \"$@\" >/dev/full", "sh", VBOARD_PROGRAM, "run",
                       firmware_path(), "--send", "0", "--run-for", "20ms", "--vcd", vcd.string(),
                       "--trace-access", trace.string()},
                      std::chrono::seconds(60));
        EXPECT_EQ(unreported.exit_status, 2) << unreported.err;
        EXPECT_EQ(without_diagnostics(unreported.err), "vboard: cannot write standard output\n");
        EXPECT_EQ(read_file(vcd), "before\n");
        EXPECT_EQ(read_file(trace), "before\n");
    }
    const ChildResult ok = run_program({"run", firmware_path(), "--send", "0", "--run-for", "20ms",
                                        "--vcd", vcd.string(), "--trace-access", trace.string()});
    ASSERT_EQ(ok.exit_status, 0) << ok.err;
    EXPECT_TRUE(read_file(vcd).starts_with("$version")) << read_file(vcd).substr(0, 100);
    EXPECT_TRUE(read_file(trace).starts_with("0.000000")) << read_file(trace).substr(0, 100);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);
}

// ---- Line faults ----

nlohmann::json json_run(std::vector<std::string> args) {
    args.insert(args.begin(), {"run", firmware_path()});
    args.insert(args.end(), {"--json", "--json-bytes"});
    const ChildResult r = run_program(args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return nlohmann::json::parse(r.out);
}

std::string ns_text(double ns) {
    return fmt::format("{}ns", std::llround(ns));
}

struct GlitchCase {
    const char* name;
    double from_us, to_us;  // the line held low, after the start bit's falling edge
    std::uint8_t echoed;    // what the firmware makes of 0xFF and sends back
    unsigned framing_errors, noise_errors;
};

// After detection (SBR 11: RT ticks of 550 ns), the host sends 0xFF at 115200 Bd. UART2
// samples bit b at RT8, RT9 and RT10, 16 b + 7, 8, 9 ticks after the falling edge, and takes
// the majority; samples that disagree set NF, a low stop bit FE. The firmware echoes D.
class GlitchTest : public ::testing::TestWithParam<GlitchCase> {};

TEST_P(GlitchTest, GivesWhatSixteenTimesSamplingPredicts) {
    const GlitchCase& c = GetParam();
    const double bit_ns = 1e9 / 115200;
    const double fall_ns = 10e6 + std::round(10 * bit_ns) + 20e6;  // after "0" and 20 ms
    const std::vector<std::string> steps{"--send",     "0",  "--wait",    "20ms",
                                         "--send-hex", "ff", "--run-for", "40ms"};
    const nlohmann::json clean = json_run(steps);
    std::vector<std::string> args = steps;
    args.insert(args.end(), {"--glitch", ns_text(fall_ns + c.from_us * 1000) + ":" +
                                             ns_text((c.to_us - c.from_us) * 1000)});
    const nlohmann::json j = json_run(args);
    const std::string hex = j.at("received_hex");
    EXPECT_EQ(hex.substr(hex.size() - 2), fmt::format("{:02x}", c.echoed));
    EXPECT_EQ(j.at("received_hex").get<std::string>().size(),
              clean.at("received_hex").get<std::string>().size());
    EXPECT_EQ(j.at("uart_framing_errors").get<unsigned>() -
                  clean.at("uart_framing_errors").get<unsigned>(),
              c.framing_errors);
    EXPECT_EQ(
        j.at("uart_noise_errors").get<unsigned>() - clean.at("uart_noise_errors").get<unsigned>(),
        c.noise_errors);
    EXPECT_EQ(j.at("line_faults").at("holds").size(), 1u);
}

// Data bit 2 is line bit 3: its samples at 30.25, 30.80 and 31.35 us; the stop bit's at
// 83.05 to 84.15 us.
INSTANTIATE_TEST_SUITE_P(
    Table, GlitchTest,
    ::testing::Values(GlitchCase{"one_host_bit_time_over_data_bit_2", 26.042, 34.722, 0xFB, 0, 0},
                      GlitchCase{"all_three_samples", 30.0, 31.5, 0xFB, 0, 0},
                      GlitchCase{"two_samples_of_three", 30.0, 31.0, 0xFB, 0, 1},
                      GlitchCase{"one_sample_of_three", 30.0, 30.5, 0xFF, 0, 1},
                      GlitchCase{"between_the_samples", 31.5, 38.5, 0xFF, 0, 0},
                      GlitchCase{"stop_bit", 78.125, 86.806, 0xFF, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A break on the idle line, longer than a frame: a frame of zeros whose stop bit is low (FE,
// D = 0), which the firmware echoes; nothing more while the line stays low.
TEST(LineFaults, BreakIsOneFramingErrorWithDataZero) {
    const std::vector<std::string> steps{"--send", "0", "--run-for", "40ms"};
    const nlohmann::json clean = json_run(steps);
    std::vector<std::string> args = steps;
    args.insert(args.end(), {"--break", "31ms:2ms"});
    const nlohmann::json j = json_run(args);
    EXPECT_EQ(j.at("uart_framing_errors").get<unsigned>(),
              clean.at("uart_framing_errors").get<unsigned>() + 1);
    EXPECT_EQ(j.at("received_hex"), clean.at("received_hex").get<std::string>() + "00");
    EXPECT_EQ(j.at("line_faults").at("holds")[0].at("width"), 0.002);
}

// The same seed gives the same flips, run after run; another seed others.
TEST(LineFaults, NoiseIsReproducibleFromItsSeed) {
    const std::vector<std::string> steps{
        "--send",    "0",    "--wait",  "20ms", "--send", "hello, noisy world",
        "--run-for", "60ms", "--noise", "2e-3"};
    std::vector<nlohmann::json> runs;
    for (const char* seed : {"7", "7", "8"}) {
        std::vector<std::string> args = steps;
        args.insert(args.end(), {"--seed", seed});
        runs.push_back(json_run(args));
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_GT(runs[0].at("line_faults").at("noise_flips").get<unsigned>(), 0u);
    EXPECT_EQ(runs[0].at("line_faults").at("seed"), 7);
    EXPECT_NE(runs[0], runs[2]);
}

// Two runs with the same options write the same bytes: stdout, JSON and waveform.
TEST(Program, RunsAreByteIdentical) {
    const auto dir = temp_dir();
    std::vector<std::string> outputs;
    for (int run = 0; run < 2; ++run) {
        const auto vcd = (dir / fmt::format("run{}.vcd", run)).string();
        const std::vector<std::string> args{
            "run",        firmware_path(), "--send",     "0",   "--wait",   "20ms",
            "--send-hex", "00 ff 55",      "--char-gap", "3us", "--send",   "hello",
            "--noise",    "1e-3",          "--seed",     "3",   "--glitch", "45ms:2us",
            "--run-for",  "120ms",         "--vcd",      vcd};
        const ChildResult text = run_program(args);
        std::vector<std::string> json_args = args;
        json_args.back() = vcd + ".json-run";
        json_args.insert(json_args.end(), {"--json", "--json-bytes"});
        const ChildResult json = run_program(json_args);
        ASSERT_EQ(text.exit_status, 0) << text.err;
        ASSERT_EQ(json.exit_status, 0) << json.err;
        outputs.push_back(text.out + "\n--\n" + text.err + "\n--\n" + json.out + "\n--\n" +
                          read_file(vcd));
    }
    EXPECT_GT(outputs[0].size(), 1000u);
    EXPECT_TRUE(outputs[0] == outputs[1]);
}

// ---- Long host streams ----

struct SoakCase {
    const char* name;
    double baud;
    unsigned gap_percent;  // of a frame, between every two bytes
    bool from_stdin;       // --send-file - with the file on standard input
};

void PrintTo(const SoakCase& c, std::ostream* os) {
    *os << c.name;
}

// 10^5 bytes from --send-file at the firmware's rates. With a gap of 5 % of a frame the
// firmware keeps up: every byte comes back in order and nothing is lost but the detection
// character (a note). Back to back, the host outruns an echo whose divisor makes it slower
// (SBR 11 and 33: 1.36 % below 115200 and 38400 Bd): the losses are what that rate error
// predicts, N x (1 - board rate / host rate), less the up to 3 bytes the UART's buffers take
// up; every lost byte is a receive-overrun warning, and what comes back is in order. At 9600
// Bd the divisor (SBR 130, 9615 Bd) is fast: nothing is lost. The bytes avoid those of the
// firmware's own lines, so that its heartbeats can be told apart from the echo.
class SoakTest : public ::testing::TestWithParam<SoakCase> {};

TEST_P(SoakTest, EveryByteEchoedOrItsLossDiagnosed) {
    const SoakCase& c = GetParam();
    constexpr std::size_t kBytes = 100'000;
    const std::string own_text = kBannerLine + kCreditLine + kHeartbeatLine;
    std::string others;
    for (int v = 0; v < 256; ++v) {
        if (own_text.find(static_cast<char>(v)) == std::string::npos)
            others.push_back(static_cast<char>(v));
    }
    std::string sent;
    std::uint32_t x = 12345;
    while (sent.size() < kBytes) {
        x = x * 1103515245u + 12345u;
        sent.push_back(others[(x >> 16) % others.size()]);
    }
    const auto file = temp_dir() / "stream.bin";
    // The summary keeps the first diagnostics; the event stream tells every one.
    const auto events = temp_dir() / "events.jsonl";
    std::ofstream(file, std::ios::binary) << sent;

    const double frame_s = 10 / c.baud;
    const double gap_s = frame_s * c.gap_percent / 100;
    const double run_s = 0.030 + kBytes * (frame_s + gap_s) + 0.030;
    std::vector<std::string> argv{"sh",
                                  "-c",
                                  c.from_stdin ? "exec \"$@\" <\"$F\"" : "exec \"$@\"",
                                  "sh",
                                  VBOARD_PROGRAM,
                                  "run",
                                  firmware_path(),
                                  "--baud",
                                  fmt::format("{}", c.baud),
                                  "--send",
                                  "0",
                                  "--wait",
                                  "20ms",
                                  "--char-gap",
                                  ns_text(gap_s * 1e9),
                                  "--send-file",
                                  c.from_stdin ? "-" : file.string(),
                                  "--run-for",
                                  fmt::format("{}ms", std::ceil(run_s * 1000)),
                                  "--json",
                                  "--json-bytes",
                                  "--events",
                                  events.string()};
    ::setenv("F", file.c_str(), 1);
    const ChildResult r = run_child(argv, std::chrono::minutes(5));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);

    // What the board sent before the stream began (the detection character's echo among
    // it), from a run that ends there.
    const ChildResult before =
        run_program({"run", firmware_path(), "--baud", fmt::format("{}", c.baud), "--send", "0",
                     "--wait", "20ms", "--run-for", "30ms"});
    ASSERT_EQ(before.exit_status, 0) << before.err;
    std::string received;
    const std::string hex = j.at("received_hex");
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
        received.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
    ASSERT_TRUE(received.starts_with(before.out));
    std::string echoed;
    for (char b : received.substr(before.out.size())) {
        if (others.find(b) != std::string::npos)
            echoed.push_back(b);
    }
    std::size_t notes = 0, overruns = 0;
    std::istringstream event_lines(read_file(events));
    std::vector<nlohmann::json> diagnostics;
    for (std::string line; std::getline(event_lines, line);) {
        nlohmann::json e = nlohmann::json::parse(line);
        if (e.at("type") == "diagnostic")
            diagnostics.push_back(std::move(e));
    }
    EXPECT_EQ(j.at("diagnostic_count"), diagnostics.size());
    for (const auto& d : diagnostics) {
        if (d.at("level") == "note")
            ++notes;
        else if (d.at("text").get<std::string>().starts_with("UART2: receive overrun: byte 0x"))
            ++overruns;
        else
            ADD_FAILURE() << d;
    }
    EXPECT_LE(notes, 1u);
    const std::size_t lost = kBytes - echoed.size();
    EXPECT_EQ(j.at("lost_bytes").get<std::size_t>(), notes + lost);
    EXPECT_EQ(overruns, lost);
    // What came back is the bytes sent, in order, less the lost ones.
    std::size_t at = 0;
    for (char b : echoed) {
        at = sent.find(b, at);
        ASSERT_NE(at, std::string::npos) << "out of order";
        ++at;
    }
    const double board_baud = j.at("uart_baud");
    if (c.gap_percent > 0) {
        EXPECT_EQ(echoed, sent);
    } else {
        const double predicted = kBytes * std::max(0.0, 1 - board_baud / c.baud);
        EXPECT_LE(static_cast<double>(lost), predicted);
        EXPECT_GE(static_cast<double>(lost), predicted - 4);
    }
    std::cerr << c.name << ": " << lost << " lost, " << notes << " notes, board at " << board_baud
              << " Bd\n";
}

INSTANTIATE_TEST_SUITE_P(Table, SoakTest,
                         ::testing::Values(SoakCase{"b9600_gap5", 9600, 5, false},
                                           SoakCase{"b38400_gap5", 38400, 5, false},
                                           SoakCase{"b115200_gap5_stdin", 115200, 5, true},
                                           SoakCase{"b9600_gap0", 9600, 0, false},
                                           SoakCase{"b38400_gap0", 38400, 0, false},
                                           SoakCase{"b115200_gap0", 115200, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::test
