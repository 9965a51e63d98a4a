#include "lcov_records.h"

#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace vboard::test {

namespace {

std::uint64_t number(std::string_view text) {
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    EXPECT_TRUE(error == std::errc() && end == text.data() + text.size()) << text;
    return n;
}

// "a,b,c" split at its commas.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0;;) {
        const std::size_t comma = text.find(',', at);
        out.push_back(text.substr(at, comma - at));
        if (comma == std::string_view::npos)
            return out;
        at = comma + 1;
    }
}

}  // namespace

std::map<std::string, SourceRecord> read_tracefile(std::string_view text) {
    std::map<std::string, SourceRecord> files;
    std::istringstream in{std::string(text)};
    std::string line;
    SourceRecord* file = nullptr;
    std::map<std::string, std::uint64_t> totals;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(':');
        const std::string key = line.substr(0, colon);
        const std::string_view value = colon == std::string::npos
                                           ? std::string_view{}
                                           : std::string_view(line).substr(colon + 1);
        if (key == "SF") {
            file = &files[std::string(value)];
            totals.clear();
        } else if (key == "end_of_record") {
            if (file == nullptr) {
                ADD_FAILURE() << "end_of_record without SF";
                continue;
            }
            const auto hit = [](const auto& counts) {
                std::uint64_t n = 0;
                for (const auto& [k, count] : counts)
                    n += count != 0;
                return n;
            };
            EXPECT_EQ(totals["LF"], file->lines.size());
            EXPECT_EQ(totals["LH"], hit(file->lines));
            EXPECT_EQ(totals["FNF"], file->functions.size());
            EXPECT_EQ(totals["FNH"], hit(file->functions));
            file = nullptr;
        } else if (key == "DA" || key == "FNDA" || key == "BRDA") {
            const auto f = fields(value);
            const std::size_t expected = key == "DA" ? 2 : key == "FNDA" ? 2 : 4;
            if (file == nullptr || f.size() != expected) {
                ADD_FAILURE() << "bad record " << line;
                continue;
            }
            if (key == "DA") {
                file->lines[static_cast<std::uint32_t>(number(f[0]))] += number(f[1]);
            } else if (key == "FNDA") {
                file->functions[std::string(f[1])] += number(f[0]);
            } else {
                file->branches[static_cast<std::uint32_t>(number(f[0]))].emplace_back(f[3]);
            }
        } else if (key == "LF" || key == "LH" || key == "FNF" || key == "FNH" || key == "BRF" ||
                   key == "BRH") {
            totals[key] = number(value);
        }
    }
    EXPECT_EQ(file, nullptr) << "a record without end_of_record";
    return files;
}

SourceRecord record_of(const std::map<std::string, SourceRecord>& files, std::string_view suffix) {
    const SourceRecord* found = nullptr;
    for (const auto& [path, record] : files) {
        if (path.ends_with(suffix)) {
            EXPECT_EQ(found, nullptr) << "two source files end with " << suffix;
            found = &record;
        }
    }
    EXPECT_NE(found, nullptr) << "no source file ends with " << suffix;
    return found ? *found : SourceRecord{};
}

std::vector<std::uint32_t> lines_with(const std::filesystem::path& source,
                                      std::string_view marker) {
    std::ifstream in(source);
    EXPECT_TRUE(in) << "cannot read " << source;
    std::vector<std::uint32_t> lines;
    std::string text;
    for (std::uint32_t n = 1; std::getline(in, text); ++n) {
        if (text.find(marker) != std::string::npos)
            lines.push_back(n);
    }
    return lines;
}

}  // namespace vboard::test
