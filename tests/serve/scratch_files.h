#pragma once

// Files the serve tests make and read back.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vboard::test {

// An empty directory of its own under the system's temporary directory.
inline std::filesystem::path fresh_dir(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vboard-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string text_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace vboard::test
