// vboard: runs an ELF image built for the SKEAZ128's memory map on the virtual
// board. Semihosting output goes to stdout; the program's exit status becomes
// vboard's. Errors are one line on stderr and exit status 2.

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "cli/duration.h"
#include "core/machine.h"
#include "elf/elf_image.h"

namespace {

constexpr int kUsageError = 2;

int fail(const std::string& message) {
    fmt::print(stderr, "vboard: {}\n", message);
    return kUsageError;
}

int run(const std::string& file, const std::string& run_for) {
    const auto duration = vboard::parse_duration(run_for);
    if (!duration) {
        return fail(
            fmt::format("bad duration '{}' (a number and a unit: ps, ns, us, ms, s)", run_for));
    }
    vboard::Machine machine;
    try {
        machine.load(vboard::ElfImage::read_file(file));
    } catch (const vboard::ElfError& e) {
        return fail(e.what());
    }
    machine.reset();
    const vboard::RunResult result = machine.run_for(*duration);
    std::fflush(stdout);
    switch (result.reason) {
        case vboard::StopReason::Exit:
            return result.exit_status;
        case vboard::StopReason::TimeReached:
            return 0;
        default:
            fmt::print(stderr, "vboard: {}\n", result.message);
            return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"vboard: the SKEAZ128 virtual board"};
    app.require_subcommand(1);
    std::string file;
    std::string run_for = "2s";
    CLI::App* run_cmd = app.add_subcommand("run", "run an ELF image from reset");
    run_cmd->add_option("FILE", file, "the ELF image")->required();
    run_cmd->add_option("--run-for", run_for, "simulated time to run (default 2s)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return fail(e.what());
    }
    return run(file, run_for);
}
