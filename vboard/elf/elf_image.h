#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/program_image.h"

namespace vboard {

// A file that is not a usable ARM ELF32 executable; what() is one line that
// says why ("FILE: reason" when read from a file).
struct ElfError : ImageError {
    using ImageError::ImageError;
};

// A PT_LOAD segment: `address` is p_paddr, `virtual_address` p_vaddr, the bytes p_filesz
// bytes, `mem_size` p_memsz.
using ElfSegment = ImageSegment;

struct ElfSection {
    std::string name;
    std::uint32_t address;
    std::uint32_t size;
    std::uint32_t type;
    std::uint32_t flags;
};

inline constexpr std::uint8_t kSttObject = 1;
inline constexpr std::uint8_t kSttFunc = 2;

struct ElfSymbol {
    std::string name;
    std::uint32_t value;  // for Thumb functions, bit 0 is set
    std::uint32_t size;
    std::uint8_t type;     // STT_* (STT_FUNC 2, STT_OBJECT 1)
    std::uint8_t binding;  // STB_* (STB_LOCAL 0, STB_GLOBAL 1, STB_WEAK 2)
    std::uint16_t section_index;

    // Where the symbol starts in memory: the value, with a function's Thumb bit cleared.
    std::uint32_t address() const { return type == kSttFunc ? (value & ~1u) : value; }
};
inline constexpr std::uint8_t kStbLocal = 0;
inline constexpr std::uint32_t kShfAlloc = 0x2;  // SHF_ALLOC: the section is in the image's memory

// What a file may hold beyond the bytes the target's memory can take: symbol and string
// tables, debug sections, headers and padding. read_file refuses a larger file unread.
inline constexpr std::uint64_t kElfAllowance = std::uint64_t{32} << 20;

// A little-endian 32-bit ARM executable: its loadable segments, sections and
// symbol table. Nothing about the target's memory map is checked here; the
// machine that loads the image does that. Memory stays proportional to the file:
// the names of all sections and symbols together may not be longer than the file
// (many symbols naming one long string are refused).
class ElfImage {
  public:
    // Reads a regular file of at most `memory_bytes` + kElfAllowance bytes (a FIFO, a device
    // or a directory is refused without being read or waited for). Throws ElfError.
    static ElfImage read_file(const std::string& path, std::uint64_t memory_bytes);
    static ElfImage parse(std::span<const std::uint8_t> bytes);  // throws ElfError

    std::uint32_t entry() const { return entry_; }
    // PT_LOAD segments in file order, including those with no file bytes (.bss).
    const std::vector<ElfSegment>& segments() const { return segments_; }
    const std::vector<ElfSection>& sections() const { return sections_; }
    const std::vector<ElfSymbol>& symbols() const { return symbols_; }

    // The first global or weak symbol of that name, else the first local one.
    std::optional<ElfSymbol> symbol(std::string_view name) const;
    // The function or object whose extent [value & ~1, +size) holds `address`.
    std::optional<ElfSymbol> symbol_containing(std::uint32_t address) const;

    // What the machine loads: the segments, and the defined symbols in the file's order.
    ProgramImage program() const;

  private:
    std::uint32_t entry_ = 0;
    std::vector<ElfSegment> segments_;
    std::vector<ElfSection> sections_;
    std::vector<ElfSymbol> symbols_;
};

}  // namespace vboard
