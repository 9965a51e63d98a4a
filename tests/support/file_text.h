#pragma once

#include <filesystem>
#include <string>

namespace vboard::test {

// The whole of the file at `path`, byte for byte ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

}  // namespace vboard::test
