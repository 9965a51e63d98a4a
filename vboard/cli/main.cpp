// vboard: runs an ELF image built for the SKEAZ128 on the virtual board, with a host terminal
// on UART2's serial line. stdout carries exactly the bytes the terminal received (or, with
// --json, a summary); semihosting output goes to stdout as the program writes it, and a
// program that exits through semihosting gives vboard its exit status. Errors are one line
// on stderr and exit status 2. docs/vboard.md describes every option.

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/run_options.h"
#include "cli/run_report.h"
#include "cli/run_session.h"

namespace {

int fail(const std::string& message) {
    fmt::print(stderr, "vboard: {}\n", message);
    return vboard::kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const vboard::CommandLine command = vboard::parse_command_line(args);
    if (!command.run) {
        if (command.exit_status == 0) {
            fmt::print("{}", command.text);
            return 0;
        }
        return fail(command.text);
    }
    const vboard::RunOptions& options = *command.run;

    vboard::RunReport report;
    try {
        report = vboard::run_board(options);
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    if (options.json) {
        const std::string json = vboard::report_json(report);
        std::fwrite(json.data(), 1, json.size(), stdout);
    } else {
        std::fwrite(report.received.data(), 1, report.received.size(), stdout);
        fmt::print(stderr, "{}", vboard::diagnostic_lines(report));
    }
    std::fflush(stdout);
    fmt::print(stderr, "{}", vboard::summary_line(report));
    return vboard::exit_status(report, options.strict);
}
