#include "sigrok.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "child_process.h"

namespace vboard::test {

std::string sigrok_uart_bytes(const std::filesystem::path& vcd, const std::string& channel,
                              unsigned baud, unsigned downsample) {
    const std::string sigrok = find_on_path("sigrok-cli");
    if (sigrok.empty()) {
        ADD_FAILURE() << "sigrok-cli is missing: scripts/ensure-packages installs it";
        return {};
    }
    const std::vector<std::string> argv{sigrok,
                                        "-I",
                                        "vcd:downsample=" + std::to_string(downsample),
                                        "-i",
                                        vcd.string(),
                                        "-P",
                                        "uart:baudrate=" + std::to_string(baud) + ":rx=" + channel,
                                        "-A",
                                        "uart=rx-data"};
    const ChildResult r = run_child(argv, std::chrono::seconds(120));
    if (!r.started || r.timed_out || r.exit_status != 0) {
        ADD_FAILURE() << "sigrok-cli failed on " << vcd << ": " << r.err;
        return {};
    }
    // One line per byte: "uart-1: 4F".
    std::string bytes;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(": ");
        if (!line.starts_with("uart-") || colon == std::string::npos) {
            ADD_FAILURE() << "unexpected sigrok-cli output: " << line;
            continue;
        }
        bytes += static_cast<char>(std::stoul(line.substr(colon + 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace vboard::test
