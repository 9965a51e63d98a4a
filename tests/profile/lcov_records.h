#pragma once

// An lcov tracefile read back as the tests look at it, and the lcov tools run on tracefiles.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::test {

struct SourceRecord {
    std::map<std::uint32_t, std::uint64_t> lines;                // DA: line -> count
    std::map<std::string, std::uint64_t> functions;              // FNDA: name -> count
    std::map<std::uint32_t, std::vector<std::string>> branches;  // BRDA: line -> taken counts
};

// The records of a tracefile by source file; FNF/FNH/LF/LH/BRF/BRH are checked against them
// (a mismatch fails the test).
std::map<std::string, SourceRecord> read_tracefile(std::string_view text);

// The record of the one source file whose path ends with `suffix`; fails the test (and gives an
// empty record) when there is none or more than one.
SourceRecord record_of(const std::map<std::string, SourceRecord>& files, std::string_view suffix);

// The source file's lines (from 1) that carry `marker`, by their text.
std::vector<std::uint32_t> lines_with(const std::filesystem::path& source, std::string_view marker);

}  // namespace vboard::test
