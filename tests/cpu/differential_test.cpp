// Each CPU test program runs on the virtual board and under QEMU; the
// semihosting output must match byte for byte and the exit status must match.
// QEMU is the reference.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "qemu_reference.h"
#include "test_programs.h"

namespace vboard::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The first line where the outputs part, with the lines on both sides.
std::string first_difference(const std::string& expected, const std::string& actual) {
    auto want = lines_of(expected);
    auto got = lines_of(actual);
    std::size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) {
        ++i;
    }
    std::ostringstream out;
    out << "first difference at line " << i + 1
        << "\n  qemu:  " << (i < want.size() ? want[i] : "(end of output)")
        << "\n  board: " << (i < got.size() ? got[i] : "(end of output)");
    return out.str();
}

class DifferentialTest : public testing::TestWithParam<std::string> {};

TEST_P(DifferentialTest, BoardMatchesQemu) {
    const std::string elf = program_path(GetParam());
    ASSERT_TRUE(std::filesystem::exists(elf))
        << elf << " is missing: build the firmware preset first (make firmware)";
    ASSERT_FALSE(find_on_path(kQemu).empty())
        << kQemu << " is not on PATH: the reference machine for these tests; "
        << "install it with scripts/ensure-packages (Debian package qemu-system-arm)";

    ChildResult reference = run_on_qemu(elf, 120s);
    ASSERT_TRUE(reference.started) << "could not run " << kQemu;
    ASSERT_FALSE(reference.timed_out) << "QEMU did not finish " << GetParam();
    ASSERT_FALSE(reference.out.empty()) << "QEMU printed nothing; stderr:\n" << reference.err;
    ASSERT_EQ(reference.out.find("unexpected exception"), std::string::npos)
        << "the program itself is broken:\n"
        << reference.out;

    ChildResult board = run_child({VBOARD_PROGRAM, "run", elf, "--run-for", "60s"}, 600s);
    ASSERT_TRUE(board.started) << "could not run " << VBOARD_PROGRAM;
    ASSERT_FALSE(board.timed_out) << "the board did not finish " << GetParam();
    EXPECT_TRUE(board.out == reference.out)
        << first_difference(reference.out, board.out) << "\nboard stderr:\n"
        << board.err;
    EXPECT_EQ(board.exit_status, reference.exit_status) << "board stderr:\n" << board.err;
    // Each program is a proper image for the chip: it leaves the chip unsecured and switches
    // the watchdog off, so a run longer than its time-out is not cut short by a reset.
    for (const char* finding : {"flash configuration", "watchdog reset"})
        EXPECT_EQ(board.err.find(finding), std::string::npos) << board.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, DifferentialTest, testing::ValuesIn(program_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

}  // namespace
}  // namespace vboard::test
