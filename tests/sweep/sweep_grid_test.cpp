// vboard sweep's command line: the grid it builds, the one-line refusals of a malformed one,
// and the job lines that stand for each point's run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_options.h"
#include "cli/sweep_command.h"
#include "cli/sweep_jobs.h"

namespace vboard::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

SweepCommandLine parse(std::vector<std::string> args) {
    return parse_sweep_command_line(args);
}

struct SweepErrorCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // the start of the one line
};

void PrintTo(const SweepErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class SweepOptionError : public ::testing::TestWithParam<SweepErrorCase> {};

TEST_P(SweepOptionError, IsOneLineAndExitStatus2) {
    const SweepErrorCase& c = GetParam();
    const SweepCommandLine command = parse(c.args);
    EXPECT_FALSE(command.sweep);
    EXPECT_EQ(command.exit_status, 2);
    EXPECT_TRUE(command.text.starts_with(c.message)) << command.text;
    EXPECT_EQ(command.text.find('\n'), std::string::npos) << command.text;
}

const SweepErrorCase kSweepOptionErrorCases[] = {
    {"no_firmware", {}, "FIRMWARE is required"},
    {"empty_range",
     {"fw.elf", "--baud", "9600:1200:100"},
     "empty range '9600:1200:100' for --baud (9600 is above 1200)"},
    {"step_zero",
     {"fw.elf", "--baud-error", "-6:6:0"},
     "bad step '0' in '-6:6:0' for --baud-error (a number above 0)"},
    {"step_negative", {"fw.elf", "--baud", "1:9:-1"}, "bad step '-1'"},
    {"log_count_zero",
     {"fw.elf", "--baud", "1000:2000:log:0"},
     "bad count '0' in '1000:2000:log:0' for --baud"},
    {"log_count_fraction", {"fw.elf", "--baud", "1000:2000:log:2.5"}, "bad count"},
    {"log_for_percent",
     {"fw.elf", "--baud-error", "1:2:log:3"},
     "bad item '1:2:log:3' for --baud-error"},
    {"rate_too_low",
     {"fw.elf", "--baud", "0.5"},
     "bad value '0.5' for --baud (within 1 Bd to 10 MBd)"},
    {"rate_too_high", {"fw.elf", "--baud", "1200,2e7"}, "bad value '2e7'"},
    {"range_end_too_high", {"fw.elf", "--baud", "1e6:2e7:log:5"}, "bad value '2e7' for --baud"},
    {"rate_text", {"fw.elf", "--baud", "fast"}, "bad item 'fast' for --baud"},
    {"empty_item", {"fw.elf", "--baud", "1200,,2400"}, "bad item '' for --baud"},
    {"percent_100",
     {"fw.elf", "--baud-error", "100"},
     "bad value '100' for --baud-error (above -100 and below 100)"},
    {"too_many_points",
     {"fw.elf", "--baud", "1000:2000:1", "--baud-error", "-6:6:0.5"},
     "the grid has 150150 points, more than --max-points 20000"},
    {"range_alone_too_long",
     {"fw.elf", "--baud", "1:10000000:0.001"},
     "range '1:10000000:0.001' for --baud has more than 20000 values"},
    {"max_points_zero", {"fw.elf", "--max-points", "0"}, "--max-points"},
    {"max_points_beyond_memory",
     {"fw.elf", "--max-points", "18446744073709551615"},
     "--max-points: Value 18446744073709551615 not in range 1 to 1000000"},
    {"list_in_brackets", {"fw.elf", "--baud", "[9600,19200]"}, "bad item '[9600' for --baud"},
    {"control_characters_escaped",
     {"fw.elf", "--jobs", "2\n3"},
     "--jobs: Value 2\\n3 not in range 1 to 1024"},
    {"file_name_escaped",
     {"fw.elf", "--csv", "/nonexistent/a\nb.csv"},
     "cannot write '/nonexistent/a\\nb.csv' for --csv"},
    {"first_char_word",
     {"fw.elf", "--first-char", "0 PQ"},
     "bad first character 'PQ' for --first-char"},
    {"first_char_hex_digit", {"fw.elf", "--first-char", "0xG0"}, "bad first"},
    {"first_char_none", {"fw.elf", "--first-char", " "}, "no characters"},
    {"empty_text", {"fw.elf", "--text", ""}, "--text"},
    {"jobs_zero", {"fw.elf", "--jobs", "0"}, "--jobs"},
    {"emit_and_collect",
     {"fw.elf", "--emit-jobs", "j.txt", "--collect", "out"},
     "--emit-jobs excludes --collect"},
    {"csv_in_missing_folder",
     {"fw.elf", "--csv", "/nonexistent/envelope.csv"},
     "cannot write '/nonexistent/envelope.csv' for --csv: No such file"},
    {"svg_is_a_folder", {"fw.elf", "--svg", "/tmp"}, "cannot write '/tmp' for --svg"},
    {"csv_empty_name", {"fw.elf", "--csv", ""}, "empty file name for --csv"},
    {"output_over_firmware",
     {"/tmp/fw.elf", "--json", "/tmp/../tmp/fw.elf"},
     "--json would overwrite the firmware"},
    {"two_outputs_one_file",
     {"fw.elf", "--csv", "/tmp/t.out", "--svg", "/tmp/t.out"},
     "two outputs name the same file '/tmp/t.out'"},
    {"first_char_empty", {"fw.elf", "--first-char", ""}, "no characters for --first-char"},
    {"baud_error_empty", {"fw.elf", "--baud-error", ""}, "bad item '' for --baud-error"},
    {"collect_empty", {"fw.elf", "--collect", ""}, "empty folder name for --collect"},
    {"emit_jobs_empty", {"fw.elf", "--emit-jobs", ""}, "empty file name for --emit-jobs"},
    {"emit_jobs_firmware_with_line_feed",
     {"f\nw.elf", "--emit-jobs", "/tmp/jobs.txt"},
     "the firmware's name 'f\\nw.elf' holds a line feed"},
    // A file still to be made, named with and without a folder.
    {"two_outputs_one_new_file",
     {"fw.elf", "--csv", "sweep-grid-test.out", "--json", "./sweep-grid-test.out"},
     "two outputs name the same file 'sweep-grid-test.out'"}};

INSTANTIATE_TEST_SUITE_P(Table, SweepOptionError, ::testing::ValuesIn(kSweepOptionErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SweepCommandLine, DefaultGrid) {
    const SweepCommandLine c = parse({"fw.elf"});
    ASSERT_TRUE(c.sweep) << c.text;
    // 60 rates on a log scale from 1 kBd to 1 MBd and the 11 standard rates, 25 errors from -6 %
    // to +6 %, six characters.
    EXPECT_EQ(c.sweep->points.size(), 71u * 25u * 6u);
    const SweepPoint& first = c.sweep->points.front();
    const SweepPoint& last = c.sweep->points.back();
    EXPECT_EQ(first.number, 1u);
    EXPECT_EQ(first.first_char, '0');
    EXPECT_EQ(first.rate.baud, 1000.0);
    EXPECT_EQ(first.rate.error_percent, -6.0);
    EXPECT_EQ(last.number, 10650u);
    EXPECT_EQ(last.first_char, 0x80);
    EXPECT_EQ(last.rate.baud, 1e6);
    EXPECT_EQ(last.rate.error_percent, 6.0);
    std::vector<std::uint8_t> chars;
    for (std::size_t i = 0; i < c.sweep->points.size(); i += 71 * 25)
        chars.push_back(c.sweep->points[i].first_char);
    EXPECT_THAT(chars, ElementsAre('0', 'P', 'p', 'U', 0xF0, 0x80));
    EXPECT_GE(c.sweep->jobs, 1u);
}

TEST(SweepCommandLine, ListsAndRangesMergeSortedWithoutDuplicates) {
    const SweepCommandLine c =
        parse({"fw.elf", "--baud", "9600,1200", "--baud", "1000:100000:log:3,1200", "--baud-error",
               "-0.3:0.3:0.1", "--baud-error", "+2", "--first-char", "0x30 U", "--first-char",
               "- 0", "--text", "-x"});
    ASSERT_TRUE(c.sweep) << c.text;
    std::vector<double> rates, errors;
    for (const SweepPoint& p : c.sweep->points) {
        if (p.first_char != '0')
            continue;
        if (rates.empty() || rates.back() != p.rate.baud)
            rates.push_back(p.rate.baud);
        if (p.rate.baud == 1000)
            errors.push_back(p.rate.error_percent);
        EXPECT_EQ(p.text, "-x");
    }
    EXPECT_THAT(rates, ElementsAre(1000, 1200, 9600, 10000, 100000));
    // Twelve significant digits: 0.1 rather than -0.3 + 4 x 0.1 = 0.10000000000000003.
    EXPECT_THAT(errors, ElementsAre(-0.3, -0.2, -0.1, 0, 0.1, 0.2, 0.3, 2));
    ASSERT_EQ(c.sweep->points.size(), 3u * 5u * 8u);
    EXPECT_EQ(c.sweep->points[40].first_char, 'U');
    EXPECT_EQ(c.sweep->points[80].first_char, '-');
    for (std::size_t i = 0; i < c.sweep->points.size(); ++i)
        EXPECT_EQ(c.sweep->points[i].number, i + 1);
}

// Each job line's arguments give `vboard run` exactly the run the sweep makes in-process.
TEST(SweepJobs, PointArgumentsParseToThePointsRun) {
    const std::vector<SweepPoint> points{
        {1, {115200, 0}, '0', "hello 0123456789"},
        {2, {1234.5, -5.5}, 0xF0, "it's \"quoted\" $HOME"},
        {3, {1e6, 0.1}, 0x80, "-starts with a dash"},
        {4, {300, 2}, ' ', "\x01\x02 not printable"},
    };
    for (const SweepPoint& p : points) {
        SCOPED_TRACE(p.number);
        const RunOptions expected = point_run(p, "/fw/autobaud.elf");
        const CommandLine c = parse_command_line(point_arguments(p, "/fw/autobaud.elf"));
        ASSERT_TRUE(c.run) << c.text;
        EXPECT_EQ(c.run->firmware, expected.firmware);
        EXPECT_EQ(c.run->rate.baud, expected.rate.baud);
        EXPECT_EQ(c.run->rate.error_percent, expected.rate.error_percent);
        EXPECT_EQ(c.run->start_at, expected.start_at);
        EXPECT_EQ(c.run->run_for, expected.run_for);
        EXPECT_TRUE(c.run->json);
        ASSERT_EQ(c.run->steps.size(), expected.steps.size());
        for (std::size_t i = 0; i < expected.steps.size(); ++i) {
            EXPECT_EQ(c.run->steps[i].bytes, expected.steps[i].bytes) << i;
            EXPECT_EQ(c.run->steps[i].gap, expected.steps[i].gap) << i;
            EXPECT_EQ(c.run->steps[i].wait, expected.steps[i].wait) << i;
        }
    }
}

// The host sends the first character at 10 ms, the test line once the greeting and the first
// heartbeat line have gone out at 10 % below its rate, and the run ends a few frames after it.
TEST(SweepPoint, RunTimesFollowTheHostsRate) {
    const RunOptions run = point_run({1, {9600, 0}, 'p', "abc"}, "fw.elf");
    ASSERT_EQ(run.steps.size(), 3u);
    EXPECT_THAT(run.steps[0].bytes, ElementsAre('p'));
    const double bit = 1e12 / 9600;
    const Picos greeting = run.steps[1].wait;
    EXPECT_NEAR(double(greeting), 77 * 10 * 1.1 * bit + 1e9, 1.0);
    EXPECT_THAT(run.steps[2].bytes, ElementsAreArray(std::string("abc")));
    EXPECT_NEAR(double(run.run_for), 1e10 + double(greeting) + 70 * bit + 1e9, 1.0);
    EXPECT_EQ(run.rate.baud, 9600);
    EXPECT_TRUE(run.json);
}

}  // namespace
}  // namespace vboard::test
