#include "gdb_batch.h"

#include <chrono>

#include <fmt/format.h>

#include "firmware/firmware_board.h"

namespace vboard::test {

using namespace std::chrono_literals;

// Runs GDB on the firmware's symbols against the board's stub, one command per -ex.
ChildResult run_gdb(std::uint16_t port, const std::vector<std::string>& commands) {
    std::vector<std::string> argv = {kGdb,
                                     "-q",
                                     "-batch",
                                     "-nx",
                                     firmware_image_path(),
                                     "-ex",
                                     fmt::format("target remote 127.0.0.1:{}", port)};
    for (const std::string& c : commands) {
        argv.push_back("-ex");
        argv.push_back(c);
    }
    ChildResult result = run_child(argv, 120s);
    result.out += result.err;  // monitor output goes to stderr in batch mode
    return result;
}

// The number after `label` at `from` or later in `text`, and where it ends.
std::optional<std::pair<std::uint64_t, std::size_t>> number_after(const std::string& text,
                                                                  const std::string& label,
                                                                  std::size_t from, int base) {
    const std::size_t at = text.find(label, from);
    if (at == std::string::npos)
        return std::nullopt;
    std::size_t used = 0;
    try {
        const std::uint64_t value = std::stoull(text.substr(at + label.size()), &used, base);
        return std::pair{value, at + label.size() + used};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Every `monitor time` line of GDB's output ("time 0.01s (10000000000 ps), cycle 400000,
// instructions 300000, ..."), in order.
std::vector<MonitorTime> monitor_times(const std::string& out) {
    std::vector<MonitorTime> times;
    std::size_t from = 0;
    for (;;) {
        const std::size_t line = out.find("time ", from);
        if (line == std::string::npos)
            break;
        const auto ps = number_after(out, "(", line, 10);
        if (!ps)
            break;
        const auto cycles = number_after(out, "cycle ", ps->second, 10);
        const auto instructions = number_after(out, "instructions ", ps->second, 10);
        if (!cycles || !instructions)
            break;
        times.push_back({ps->first, cycles->first, instructions->first});
        from = instructions->second;
    }
    return times;
}

// The value GDB's `info registers` shows for `name` ("r0             0x0   0").
std::optional<std::uint64_t> register_shown(const std::string& out, const std::string& name) {
    const std::size_t line = out.find("\n" + name + " ");
    if (line == std::string::npos)
        return std::nullopt;
    const auto value = number_after(out, "0x", line, 16);
    return value ? std::optional(value->first) : std::nullopt;
}

}  // namespace vboard::test
