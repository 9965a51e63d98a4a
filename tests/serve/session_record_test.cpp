#include "serve/session_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "scratch_files.h"

namespace vboard::test {
namespace {

namespace fs = std::filesystem;

TEST(SessionRecord, WhatIsWrittenReadsBackTheSame) {
    const fs::path dir = fresh_dir("record-round-trip");
    const fs::path path = dir / "session.rec";
    std::vector<std::uint8_t> every;
    for (unsigned b = 0; b < 256; ++b)
        every.push_back(static_cast<std::uint8_t>(b));
    // A rate with a host clock error: not a whole number, it must come back as the same double.
    const double odd_rate = HostLineRate{9600, 2}.actual_baud();
    const std::vector<LineEntry> entries = {
        {0, 38400, {}},
        {2538465204, 38400, {0x50}},
        {2538465204, 38400, {'h', 'i'}},
        {905001000000, odd_rate, {}},
        {905001000000, odd_rate, every},
    };
    {
        RecordWriter writer(path.string());
        for (const LineEntry& e : entries)
            writer.add(e);
        EXPECT_FALSE(fs::exists(path)) << "the record is in place only when finished";
        writer.finish(4 * kPicosPerSecond);
    }
    const std::string text = text_of(path);
    EXPECT_TRUE(
        text.starts_with("vboard-record 1\nrate 0 38400\nsend 2538465204 38400 50\n"
                         "send 2538465204 38400 6869\n"))
        << text;
    EXPECT_TRUE(text.ends_with("\nend 4000000000000\n")) << text;

    RecordReader reader(path.string());
    for (const LineEntry& e : entries) {
        const auto got = reader.next();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->at, e.at);
        EXPECT_EQ(got->baud, e.baud);
        EXPECT_EQ(got->bytes, e.bytes);
    }
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.end(), 4 * kPicosPerSecond);
    EXPECT_EQ(check_record(path.string()), 4 * kPicosPerSecond);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "no temporary file left";
}

TEST(SessionRecord, AnUnfinishedRecordLeavesNothing) {
    const fs::path dir = fresh_dir("record-unfinished");
    {
        RecordWriter writer((dir / "session.rec").string());
        writer.add({0, 9600, {'x'}});
    }
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_THROW(RecordWriter((dir / "no" / "such.rec").string()), std::runtime_error);
}

struct MalformedCase {
    const char* name;
    std::string text;
    std::string message;  // after "record file PATH "
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

class MalformedRecord : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedRecord, IsOneLineNamingFileAndLine) {
    const MalformedCase& c = GetParam();
    const fs::path path = fresh_dir(std::string("record-") + c.name) / "bad.rec";
    std::ofstream(path) << c.text;
    try {
        check_record(path.string());
        FAIL() << "accepted";
    } catch (const RecordError& e) {
        const std::string what = e.what();
        EXPECT_EQ(what, "record file " + path.string() + " " + c.message);
    }
}

const std::string kHead = "vboard-record 1\n";

const MalformedCase kMalformedRecordCases[] = {
    {"empty", "", "is empty: not a vboard record"},
    {"other_file", "hello\n",
     "line 1: not a vboard record (the first line is not 'vboard-record 1')"},
    {"other_version", "vboard-record 2\nend 0\n",
     "line 1: a record of version '2'; this vboard reads version 1"},
    {"no_end", kHead + "rate 0 9600\n", "line 2: no end line: the record is incomplete"},
    {"unknown_entry", kHead + "sned 0 9600 30\n",
     "line 2: 'sned' is not an entry (rate, send or end)"},
    {"missing_bytes", kHead + "send 0 9600\n", "line 2: malformed send line"},
    {"extra_word", kHead + "rate 0 9600 30\n", "line 2: malformed rate line"},
    {"two_spaces", kHead + "rate  0 9600\n", "line 2: malformed rate line"},
    {"negative_time", kHead + "rate -1 9600\n", "line 2: malformed rate line"},
    {"end_without_time", kHead + "end\n", "line 2: malformed end line"},
    {"time_backwards", kHead + "rate 10 9600\nsend 9 9600 30\nend 20\n",
     "line 3: a time earlier than the line before"},
    {"rate_zero", kHead + "rate 0 0\n", "line 2: bad rate '0' (1 to 1e10 bit/s)"},
    {"rate_text", kHead + "rate 0 fast\n", "line 2: bad rate 'fast' (1 to 1e10 bit/s)"},
    {"rate_too_high", kHead + "rate 0 2e10\n", "line 2: bad rate '2e10' (1 to 1e10 bit/s)"},
    {"odd_hex", kHead + "send 0 9600 303\n", "line 2: bad bytes '303' (pairs of hex digits)"},
    {"signed_hex", kHead + "send 0 9600 +3\n", "line 2: bad bytes '+3' (pairs of hex digits)"},
    {"after_end", kHead + "end 5\nrate 6 9600\n", "line 3: text after the end line"},
    {"end_beyond_the_clock", kHead + "end 18446744073709551615\n",
     "line 2: a time beyond the clock's range"},
    {"time_overflow", kHead + "rate 18446744073709551616 9600\n", "line 2: malformed rate line"},
    {"long_line", kHead + "send 0 9600 " + std::string(70000, '3') + "\n",
     "line 2: line too long"}};

INSTANTIATE_TEST_SUITE_P(Table, MalformedRecord, ::testing::ValuesIn(kMalformedRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::test
