// vboard: runs an ELF image built for the SKEAZ128 on the virtual board, with a host terminal
// on UART2's serial line. stdout carries exactly the bytes the terminal received (or, with
// --json, a summary); semihosting output goes to stdout as the program writes it, and a
// program that exits through semihosting gives vboard its exit status. Errors are one line
// on stderr and exit status 2. `vboard sweep` runs one board per point of a grid of host
// rates and tabulates which the firmware locks onto. docs/vboard.md describes every option.

#include <fmt/format.h>

#include <exception>
#include <string>
#include <vector>

#include "cli/build_info.h"
#include "cli/quoted.h"
#include "cli/run_options.h"
#include "cli/run_report.h"
#include "cli/run_session.h"
#include "cli/standard_streams.h"
#include "cli/sweep_command.h"
#include "serve/stop_signals.h"

namespace {

int fail(const std::string& message) {
    vboard::write_stderr(fmt::format("vboard: {}\n", vboard::one_line(message)));
    return vboard::kUsageError;
}

const char* const kStdoutError = "cannot write standard output";

}  // namespace

int main(int argc, char** argv) {
    vboard::hold_standard_streams();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!args.empty() && args.front() == "sweep") {
        const vboard::SweepCommandLine sweep =
            vboard::parse_sweep_command_line(std::span(args).subspan(1));
        if (!sweep.sweep) {
            if (sweep.exit_status == 0) {
                return vboard::write_stdout(sweep.text) ? 0 : fail(kStdoutError);
            }
            return fail(sweep.text);
        }
        return vboard::sweep(*sweep.sweep);
    }
    const vboard::CommandLine command = vboard::parse_command_line(args);
    if (command.version) {
        return vboard::write_stdout(
                   fmt::format("vboard {} (commit {})\n", vboard::kVersion, vboard::kBuildCommit))
                   ? 0
                   : fail(kStdoutError);
    }
    if (!command.run) {
        if (command.exit_status == 0) {
            return vboard::write_stdout(command.text) ? 0 : fail(kStdoutError);
        }
        return fail(command.text);
    }
    const vboard::RunOptions& options = *command.run;

    // SIGINT, SIGTERM and SIGHUP end the run at the next event, with its outputs and report;
    // one that comes while they are written is only noted, so that the summary is not lost.
    const vboard::StopSignals signals;
    vboard::RunReport report;
    try {
        report = vboard::run_board(
            options,
            [](const std::string& line) {
                vboard::write_stderr(fmt::format("vboard: {}\n", line));
            },
            [&options](const vboard::RunReport& r) {
                // Without --json, the bytes went to stdout as they came.
                return vboard::write_stdout(options.json ? vboard::report_json(r) : "");
            });
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    if (report.client_dropped != 0)
        vboard::write_stderr(
            fmt::format("vboard: {} bytes for the client were dropped: it did not read them\n",
                        report.client_dropped));
    vboard::write_stderr(vboard::summary_line(report));
    return vboard::exit_status(report, options.strict);
}
