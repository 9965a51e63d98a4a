/*
 * Finds symbols by name or by address with linear scans in file order, returning a copy, or
 * nothing when none fits.
 */
#include "program_image.h"

#include <algorithm>

namespace vboard {

std::optional<ImageSymbol> ProgramImage::symbol(std::string_view name) const {
    const ImageSymbol* local = nullptr;
    for (const ImageSymbol& s : symbols) {
        if (s.name != name)
            continue;
        if (!s.local)
            return s;
        if (!local)
            local = &s;
    }
    return local ? std::optional<ImageSymbol>(*local) : std::nullopt;
}

std::optional<ImageSymbol> ProgramImage::symbol_containing(std::uint32_t address) const {
    for (const ImageSymbol& s : symbols) {
        if (s.kind == ImageSymbol::Kind::Other)
            continue;
        // Subtracting after the first test cannot wrap, whereas address + size could at the top of
        // memory. A symbol at 0x100 with size 0 matches 0x100 alone.
        if (address >= s.address && address - s.address < std::max<std::uint32_t>(s.size, 1))
            return s;
    }
    return std::nullopt;
}

}  // namespace vboard
