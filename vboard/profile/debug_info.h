#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

// A name from the image as the outputs can hold it on one line: control characters, ';' (which
// separates the frames of a folded stack) and ',' (which separates an lcov record's fields) as
// \xNN.
std::string name_text(std::string_view name);

// The code of one source line: [low, high) of the image, from a row of the DWARF line table.
struct LineRange {
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t file;  // index into DebugInfo::files()
    std::uint32_t line;
};

// A function with code of its own (a DWARF subprogram with addresses: not one only inlined).
struct SourceFunction {
    std::string name;     // as the source names it: "UART_SendData", "run_period"
    std::string linkage;  // the symbol's name, mangled for C++ ("_ZN12_GLOBAL__N_1..."); else name
    std::uint32_t file;   // where it is declared
    std::uint32_t line;
    std::uint32_t low;
    std::uint32_t high;
};

// What the image's DWARF says of its code, read with libdw (elfutils): the source line of each
// address and the functions. Only code in executable sections counts: the line table keeps
// rows of functions the linker dropped, at address 0.
class DebugInfo {
  public:
    // Throws ImageError with one line: a file that cannot be read, holds no debug information
    // or whose DWARF libdw refuses.
    static DebugInfo read(const std::string& elf_path);

    const std::vector<std::string>& files() const { return files_; }  // absolute, normalised
    const std::vector<LineRange>& lines() const { return lines_; }    // by address
    const std::vector<SourceFunction>& functions() const { return functions_; }  // by address
    // The line whose code holds `address`, nullptr where the line table has none.
    const LineRange* line_at(std::uint32_t address) const;

  private:
    friend class DebugInfoReader;
    std::vector<std::string> files_;
    std::vector<LineRange> lines_;
    std::vector<SourceFunction> functions_;
};

}  // namespace vboard
