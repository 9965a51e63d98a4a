// GDB itself (gdb-multiarch in batch mode) against the board's stub: breakpoints, watchpoints,
// steps, monitor commands and register and peripheral reads on the firmware image.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "child_process.h"
#include "cli/run_session.h"
#include "debugged_board.h"
#include "gdb_batch.h"

namespace vboard::test {
namespace {

using namespace std::chrono_literals;

class GdbSession : public testing::Test {
  protected:
    void SetUp() override {
        if (find_on_path(kGdb).empty())
            GTEST_SKIP() << kGdb << " is not installed (scripts/ensure-packages installs it)";
    }
};

TEST_F(GdbSession, BreakAtUartInitFindsThePulseCountOfTheSummary) {
    RunOptions options;
    options.firmware = firmware_image_path();
    options.steps = {{{'0'}, 0, 0}};
    options.run_for = 100 * kPicosPerMilli;
    const RunReport summary = run_board(options);
    ASSERT_TRUE(summary.pulse_count.has_value());
    EXPECT_EQ(*summary.pulse_count, 868);

    DebuggedBoard debugged(firmware_image_path(), kPicosPerSecond);
    send_detection_character(debugged.board());
    debugged.start();
    const ChildResult gdb =
        run_gdb(debugged.port(),
                {"break UART_Init", "continue", "print negative_pulse", "monitor time", "kill"});
    ASSERT_FALSE(gdb.timed_out) << gdb.out << gdb.err;
    EXPECT_NE(gdb.out.find("Breakpoint 1, UART_Init"), std::string::npos) << gdb.out;
    EXPECT_NE(gdb.out.find(fmt::format("$1 = {}", *summary.pulse_count)), std::string::npos)
        << gdb.out;
    // Reached only after the host's character: its start at 10 ms and ten bit times.
    const auto times = monitor_times(gdb.out);
    ASSERT_EQ(times.size(), 1u) << gdb.out;
    EXPECT_GT(times[0].ps, kHostStart + 10 * kPicosPerSecond / 115200);
    EXPECT_EQ(debugged.finish().reason, StopReason::Stopped);
}

TEST_F(GdbSession, WatchpointOnNegativePulseReportsOldAndNewValues) {
    DebuggedBoard debugged(firmware_image_path(), kPicosPerSecond);
    send_detection_character(debugged.board());
    debugged.start();
    const ChildResult gdb = run_gdb(debugged.port(), {"watch negative_pulse", "continue",
                                                      "print $pc", "info symbol $pc", "kill"});
    ASSERT_FALSE(gdb.timed_out) << gdb.out << gdb.err;
    EXPECT_NE(gdb.out.find("Hardware watchpoint 1: negative_pulse"), std::string::npos) << gdb.out;
    // The start-up code's copy writes the value already there (0): no report; the PWT's
    // handler stores the count.
    EXPECT_NE(gdb.out.find("Old value = 0\nNew value = 868"), std::string::npos) << gdb.out;
    EXPECT_NE(gdb.out.find("PWT_IRQHandler"), std::string::npos) << gdb.out;
    debugged.finish();
}

TEST_F(GdbSession, StepsTakeExactlyTheCyclesOfARunOverTheSameInstructions) {
    constexpr int kSteps = 7;
    DebuggedBoard debugged(firmware_image_path(), kPicosPerSecond);
    send_detection_character(debugged.board());
    debugged.start();
    const ChildResult gdb =
        run_gdb(debugged.port(), {"break UART_Init", "continue", "monitor time",
                                  fmt::format("stepi {}", kSteps), "monitor time", "kill"});
    ASSERT_FALSE(gdb.timed_out) << gdb.out << gdb.err;
    debugged.finish();
    const auto times = monitor_times(gdb.out);
    ASSERT_EQ(times.size(), 2u) << gdb.out;
    EXPECT_EQ(times[1].instructions - times[0].instructions, kSteps);
    const std::uint64_t cycles = times[1].cycles - times[0].cycles;
    EXPECT_EQ(times[1].ps - times[0].ps, cycles * (kPicosPerSecond / 40'000'000));

    // The same instructions run without the debugger, from the breakpoint to where the
    // steps ended: the same cycles.
    const std::uint32_t stepped_to = debugged.board().machine().pc();
    Board plain;
    plain.machine().set_semihosting_sink([](int, std::string_view) {});
    plain.load(firmware_image_path());
    send_detection_character(plain);
    const auto at = number_after(gdb.out, "Breakpoint 1 at 0x", 0, 16);
    ASSERT_TRUE(at) << gdb.out;
    ASSERT_EQ(plain.run({kPicosPerSecond, {static_cast<std::uint32_t>(at->first)}}).reason,
              StopReason::Address);
    const std::uint64_t start = plain.machine().clock().cycles();
    EXPECT_EQ(start, times[0].cycles);
    ASSERT_EQ(plain.run({kPicosPerSecond, {stepped_to}}).reason, StopReason::Address);
    EXPECT_EQ(plain.machine().clock().cycles() - start, cycles);
}

// main waits for the count in `while (negative_pulse == 0) {}`, a loop the board jumps over
// without the debugger. A breakpoint in it stops every pass, at the times of a run without the
// debugger; one after it stops where such a run arrives.
TEST_F(GdbSession, BreakpointsInAndAfterAnIdleLoopStopWhereARunWould) {
    DebuggedBoard debugged(firmware_image_path(), kPicosPerSecond);
    send_detection_character(debugged.board());
    debugged.start();
    const ChildResult gdb =
        run_gdb(debugged.port(), {"break main.cpp:69", "continue", "monitor time", "continue",
                                  "monitor time", "continue", "monitor time", "delete",
                                  "break UART_Init", "continue", "monitor time", "kill"});
    ASSERT_FALSE(gdb.timed_out) << gdb.out << gdb.err;
    debugged.finish();
    const auto times = monitor_times(gdb.out);
    ASSERT_EQ(times.size(), 4u) << gdb.out;
    const auto loop = number_after(gdb.out, "Breakpoint 1 at 0x", 0, 16);
    const auto after = number_after(gdb.out, "Breakpoint 2 at 0x", 0, 16);
    ASSERT_TRUE(loop && after) << gdb.out;

    Board plain;
    plain.machine().set_semihosting_sink([](int, std::string_view) {});
    plain.load(firmware_image_path());
    send_detection_character(plain);
    for (std::size_t pass = 0; pass < 3; ++pass) {
        ASSERT_EQ(plain.run({kPicosPerSecond, {static_cast<std::uint32_t>(loop->first)}}).reason,
                  StopReason::Address);
        EXPECT_EQ(plain.machine().now(), times[pass].ps) << "pass " << pass;
    }
    EXPECT_GT(times[1].ps, times[0].ps);
    EXPECT_EQ(times[2].ps - times[1].ps, times[1].ps - times[0].ps);
    ASSERT_EQ(plain.run({kPicosPerSecond, {static_cast<std::uint32_t>(after->first)}}).reason,
              StopReason::Address);
    EXPECT_EQ(plain.machine().now(), times[3].ps);
    EXPECT_GT(times[3].ps, kHostStart);
}

TEST_F(GdbSession, InfoRegistersShowsTheBoardsState) {
    DebuggedBoard debugged(firmware_image_path(), kPicosPerSecond);
    send_detection_character(debugged.board());
    debugged.board().host().wait(20 * kPicosPerMilli);
    debugged.board().host().send("x");
    debugged.start();
    const ChildResult gdb = run_gdb(debugged.port(), {"break UART2_IRQHandler", "continue",
                                                      "continue", "info registers", "kill"});
    ASSERT_FALSE(gdb.timed_out) << gdb.out << gdb.err;
    debugged.finish();
    const CpuRegisters& R = debugged.board().machine().registers();
    const std::vector<std::pair<std::string, std::uint32_t>> expected = {
        {"r0", R.r[0]},          {"r1", R.r[1]},   {"r2", R.r[2]},   {"r3", R.r[3]},
        {"r4", R.r[4]},          {"r5", R.r[5]},   {"r6", R.r[6]},   {"r7", R.r[7]},
        {"r8", R.r[8]},          {"r9", R.r[9]},   {"r10", R.r[10]}, {"r11", R.r[11]},
        {"r12", R.r[12]},        {"sp", R.r[13]},  {"lr", R.r[14]},  {"pc", R.r[15]},
        {"xpsr", R.xpsr()},      {"msp", R.msp()}, {"psp", R.psp()}, {"primask", R.primask},
        {"control", R.control()}};
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(register_shown(gdb.out, name), value) << name << " in\n" << gdb.out;
    }
    EXPECT_EQ(R.ipsr, 30u) << "halted in UART2's handler (IRQ 14 is exception 30)";
}

TEST_F(GdbSession, ReadingUartStatusAndDataLeavesTheEchoIntact) {
    const auto host_steps = [](Board& board) {
        send_detection_character(board);
        board.host().wait(20 * kPicosPerMilli);
        board.host().send("x");
    };
    constexpr Picos kUntil = 60 * kPicosPerMilli;
    Board plain;
    plain.machine().set_semihosting_sink([](int, std::string_view) {});
    plain.load(firmware_image_path());
    host_steps(plain);
    plain.run_until(kUntil);
    const std::string without_debugger = plain.host().received_bytes();
    ASSERT_NE(without_debugger.find('x'), std::string::npos);

    DebuggedBoard debugged(firmware_image_path(), kUntil);
    host_steps(debugged.board());
    debugged.start();
    const ChildResult gdb =
        run_gdb(debugged.port(),
                {"break UART2_IRQHandler", "continue", "continue", "print/x UART2->S1",
                 "print/x UART2->D", "print/x *UART2", "print/x UART2->S1", "delete", "continue"});
    ASSERT_FALSE(gdb.timed_out) << gdb.out << gdb.err;
    EXPECT_EQ(debugged.finish().reason, StopReason::TimeReached);
    // The handler's first call takes the detection character, which UART2 received at its reset
    // rate (RDRF, OR and FE); at the second, 'x' waits in D: RDRF (0x20) set, and still set
    // after GDB read D.
    EXPECT_NE(gdb.out.find("$1 = 0xe0"), std::string::npos) << gdb.out;
    EXPECT_NE(gdb.out.find("$2 = 0x78"), std::string::npos) << gdb.out;
    EXPECT_NE(gdb.out.find("$4 = 0xe0"), std::string::npos) << gdb.out;
    EXPECT_NE(gdb.out.find("exited normally"), std::string::npos) << gdb.out;
    EXPECT_EQ(debugged.board().host().received_bytes(), without_debugger);
}

}  // namespace
}  // namespace vboard::test
