#pragma once

// The CPU test programs (tests/cpu/programs, built by the firmware preset) by name, as the
// build lists them in VBOARD_CPU_TEST_PROGRAMS, and where their images are.

#include <sstream>
#include <string>
#include <vector>

namespace vboard::test {

inline std::vector<std::string> program_names() {
    std::vector<std::string> names;
    std::istringstream list(VBOARD_CPU_TEST_PROGRAMS);
    std::string name;
    while (std::getline(list, name, ',')) {
        names.push_back(name);
    }
    return names;
}

inline std::string program_path(const std::string& name) {
    return std::string(VBOARD_CPU_PROGRAMS_DIR) + "/" + name + ".elf";
}

}  // namespace vboard::test
