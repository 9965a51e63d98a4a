/*
 * Turns an offset within a register block into a printable name by scanning the block's table.
 */
#include "register_table.h"

#include <fmt/format.h>

namespace vboard {

const Register* register_holding(std::span<const Register> registers, std::uint32_t offset) {
    for (const Register& r : registers) {
        // An offset below r.offset wraps to a huge number, so one comparison checks both ends:
        // with r.offset 0x14 and width 4, 0x17 passes and 0x13 fails.
        if (r.access != RegisterAccess::Pair && offset - r.offset < r.width) {
            return &r;
        }
    }
    return nullptr;
}

std::string register_name_in(std::span<const Register> registers, std::string_view block,
                             std::uint32_t offset, unsigned size) {
    // Pairs are tried first, because register_holding would answer with the byte register at the
    // same offset.
    for (const Register& r : registers) {
        if (r.access == RegisterAccess::Pair && r.offset == offset && r.width == size) {
            return fmt::format("{}_{}", block, r.name);
        }
    }
    const Register* r = register_holding(registers, offset);
    if (!r) {
        return {};
    }
    if (offset == r->offset) {
        return fmt::format("{}_{}", block, r->name);
    }
    return fmt::format("{}_{}+{}", block, r->name, offset - r->offset);
}

}  // namespace vboard
