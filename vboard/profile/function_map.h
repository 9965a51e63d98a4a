#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/program_image.h"
#include "profile/debug_info.h"

namespace vboard {

// The functions of an image by address, for naming where the core is: the DWARF functions
// (as the source names them) where the image has debug information, and the image's function
// symbols elsewhere (libgcc's routines). A symbol without a size reaches to the next one; of
// symbols at one address (aliases, weak handlers) the first global one names it.
class FunctionMap {
  public:
    explicit FunctionMap(const ProgramImage& image, const DebugInfo* debug = nullptr);

    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    // The index of the function that holds `address`, kNone outside them all.
    std::uint32_t find(std::uint32_t address) const;
    std::size_t size() const { return functions_.size(); }
    const std::string& name(std::uint32_t index) const { return functions_[index].name; }
    std::uint32_t start(std::uint32_t index) const { return functions_[index].low; }
    std::uint32_t end(std::uint32_t index) const { return functions_[index].high; }

  private:
    struct Function {
        std::uint32_t low;
        std::uint32_t high;
        std::string name;
    };
    std::vector<Function> functions_;  // by address, none overlapping
};

}  // namespace vboard
