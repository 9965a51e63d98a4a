// vboard: runs an ELF image built for the SKEAZ128 on the virtual board, with a host terminal
// on UART2's serial line. stdout carries exactly the bytes the terminal received (or, with
// --json, a summary); semihosting output goes to stdout as the program writes it, and a
// program that exits through semihosting gives vboard its exit status. Errors are one line
// on stderr and exit status 2. `vboard sweep` runs one board per point of a grid of host
// rates and tabulates which the firmware locks onto. docs/vboard.md describes every option.

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/quoted.h"
#include "cli/run_options.h"
#include "cli/run_report.h"
#include "cli/run_session.h"
#include "cli/sweep_command.h"

namespace {

int fail(const std::string& message) {
    fmt::print(stderr, "vboard: {}\n", vboard::one_line(message));
    return vboard::kUsageError;
}

// Writes the rest of stdout out; false when that or any earlier write to it failed (a full
// disk), which leaves the output short.
bool stdout_complete() {
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

const char* const kStdoutError = "cannot write standard output";

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!args.empty() && args.front() == "sweep") {
        const vboard::SweepCommandLine sweep =
            vboard::parse_sweep_command_line(std::span(args).subspan(1));
        if (!sweep.sweep) {
            if (sweep.exit_status == 0) {
                std::fwrite(sweep.text.data(), 1, sweep.text.size(), stdout);
                return stdout_complete() ? 0 : fail(kStdoutError);
            }
            return fail(sweep.text);
        }
        return vboard::sweep(*sweep.sweep);
    }
    const vboard::CommandLine command = vboard::parse_command_line(args);
    if (!command.run) {
        if (command.exit_status == 0) {
            std::fwrite(command.text.data(), 1, command.text.size(), stdout);
            return stdout_complete() ? 0 : fail(kStdoutError);
        }
        return fail(command.text);
    }
    const vboard::RunOptions& options = *command.run;

    vboard::RunReport report;
    try {
        report = vboard::run_board(
            options, [](const std::string& line) { fmt::print(stderr, "vboard: {}\n", line); });
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    // With --events -, the events are on stdout already.
    const std::string out = options.json            ? vboard::report_json(report)
                            : options.events == "-" ? std::string()
                                                    : report.received;
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (!stdout_complete())
        return fail(kStdoutError);
    if (!options.json)
        fmt::print(stderr, "{}", vboard::diagnostic_lines(report));
    if (report.client_dropped != 0)
        fmt::print(stderr, "vboard: {} bytes for the client were dropped: it did not read them\n",
                   report.client_dropped);
    fmt::print(stderr, "{}", vboard::summary_line(report));
    return vboard::exit_status(report, options.strict);
}
