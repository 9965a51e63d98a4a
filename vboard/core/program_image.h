#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

// An image that cannot be loaded or read; what() is one line that says why.
struct ImageError : std::runtime_error {
    using runtime_error::runtime_error;
};

// Bytes to place: `address` is where loading puts them (as flashing does), `virtual_address`
// where the program expects them at run time (different for initialised data that the start-up
// code copies into RAM), `mem_size` their run-time extent (more than the bytes for .bss).
struct ImageSegment {
    std::uint32_t address;
    std::uint32_t virtual_address;
    std::vector<std::uint8_t> bytes;
    std::uint32_t mem_size;
};

struct ImageSymbol {
    enum class Kind : std::uint8_t { Function, Object, Other };

    std::string name;
    std::uint32_t address;  // where it starts in memory (a Thumb function's bit 0 cleared)
    std::uint32_t size;
    Kind kind;
    bool local;  // seen only inside its own file
};

// What the machine loads, whatever file it came from (elf/ produces it from an ELF file): the
// segments and the program's symbols.
struct ProgramImage {
    std::vector<ImageSegment> segments;
    std::vector<ImageSymbol> symbols;  // in the file's order

    // The first global symbol of that name, else the first local one.
    std::optional<ImageSymbol> symbol(std::string_view name) const;
    // The first function or object whose extent [address, +max(size, 1)) holds `address`.
    std::optional<ImageSymbol> symbol_containing(std::uint32_t address) const;
};

}  // namespace vboard
