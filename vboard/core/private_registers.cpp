/*
 * Sorts bus accesses to a register block by size: four bytes go on to the block's own word hooks,
 * while any other size goes to the diagnostics with its direction, width and offset.
 */
#include "private_registers.h"

#include <fmt/format.h>

namespace vboard {

std::optional<std::uint32_t> PrivateRegisters::read(std::uint32_t offset, unsigned size) {
    if (size != 4) {
        report_sub_word(offset, size, false);
        return 0;
    }
    return read_word(offset);
}

// A peek of another size gives 0 without a report, so merely looking leaves no diagnostic behind.
std::optional<std::uint32_t> PrivateRegisters::peek(std::uint32_t offset, unsigned size) const {
    return size == 4 ? peek_word(offset) : 0;
}

bool PrivateRegisters::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (size != 4) {
        report_sub_word(offset, size, true);
        return true;
    }
    write_word(offset, value);
    return true;
}

void PrivateRegisters::report_sub_word(std::uint32_t offset, unsigned size, bool write) {
    diagnostics_.report(
        scheduler_.now(),
        fmt::format("sub-word access to {} register: {}-bit {} at offset 0x{:03x}",
                    register_kind(offset), size * 8, write ? "write" : "read", offset));
}

}  // namespace vboard
