#include "cli/access_trace.h"

#include <fmt/format.h>

#include "cli/quoted.h"

namespace vboard {

namespace {

std::string watched_name(const AccessLog& log, std::uint32_t address) {
    for (const AccessWatch& w : log.watches()) {
        if (address - w.address < w.size)
            return address == w.address ? w.name
                                        : fmt::format("{}+{}", w.name, address - w.address);
    }
    return {};
}

}  // namespace

std::string format_trace_line(const AccessRecord& r, Machine& machine) {
    std::string name = r.watch ? watched_name(machine.access_log(), r.address)
                               : machine.register_name(r.address, r.size);
    std::string line = fmt::format("{}.{:012}s cycle={} pc=0x{:08x} {}{} 0x{:08x}",
                                   r.at / kPicosPerSecond, r.at % kPicosPerSecond, r.cycle, r.pc,
                                   r.write ? 'W' : 'R', unsigned{r.size}, r.address);
    // The names come from the image: one of them may hold any byte.
    if (!name.empty())
        line += " " + one_line(name);
    line += fmt::format(" = 0x{:0{}x}", r.value, unsigned{r.size} * 2);
    if (r.count > 1)
        line += fmt::format(" x{}", r.count);
    line += one_line(machine.describe(r.pc));
    return line;
}

void write_access_trace(std::ostream& out, Machine& machine) {
    for (const AccessRecord& r : machine.access_log().records())
        out << format_trace_line(r, machine) << '\n';
}

}  // namespace vboard
