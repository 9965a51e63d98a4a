// libFuzzer target: `vboard run`'s and `vboard sweep`'s command lines. The input is the
// arguments after the program name, separated by NUL bytes. Whatever they are, the parser gives
// a run (a sweep) or one line of text with status 0 (help) or 2, and a value it quotes is cut:
// the line stays short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "cli/run_options.h"
#include "cli/sweep_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t k = 0; k < size; ++k) {
        if (data[k] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[k]));
    }
    const auto check = [](const auto& c, bool parsed) {
        if (parsed ? c.exit_status != 0
                   : c.exit_status != 0 && c.exit_status != vboard::kUsageError)
            std::abort();
        // An error is one line (help is many).
        if (c.exit_status == vboard::kUsageError && c.text.find('\n') != std::string::npos)
            std::abort();
    };
    if (args.front() == "sweep") {
        const vboard::SweepCommandLine c =
            vboard::parse_sweep_command_line(std::span(args).subspan(1));
        check(c, c.sweep.has_value());
    } else {
        const vboard::CommandLine c = vboard::parse_command_line(args);
        check(c, c.run.has_value());
    }
    return 0;
}
