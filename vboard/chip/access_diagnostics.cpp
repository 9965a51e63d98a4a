#include "chip/access_diagnostics.h"

#include <fmt/format.h>

namespace vboard {

void report_read_only_write(Diagnostics& diagnostics, Picos at, std::string_view reg,
                            std::uint32_t value) {
    diagnostics.report(at,
                       fmt::format("write to read-only register {} (value 0x{:X})", reg, value));
}

bool ClockGate::refuse(std::uint32_t offset, bool is_write) const {
    diagnostics_.report(scheduler_.now(),
                        fmt::format("{} of {}+0x{:X} with its clock gate off ({}): bus error",
                                    is_write ? "write" : "read", block_, offset, gate_name_),
                        Severity::Error);
    return false;
}

}  // namespace vboard
