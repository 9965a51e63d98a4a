// The stub's behaviour seen from a bare client: time while halted, the interrupt of a running
// target, a watchpoint on a peripheral register.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "debugged_board.h"
#include "rsp_client.h"

namespace vboard::test {
namespace {

using namespace std::chrono_literals;

std::string monitor(RspClient& client, std::string_view command) {
    const auto reply = client.ask("qRcmd," + to_hex(command));
    const auto text = reply ? from_hex(*reply) : std::nullopt;
    return text.value_or("(no reply)");
}

// The picoseconds of `monitor time` ("time 0.01s (10000000000 ps), ...").
Picos picoseconds(const std::string& time) {
    const std::size_t open = time.find('(');
    return open == std::string::npos ? 0 : std::stoull(time.substr(open + 1));
}

TEST(GdbStub, TimeStandsStillWhileHalted) {
    DebuggedBoard debugged(firmware_image_path(), kPicosPerSecond);
    debugged.start();
    RspClient client(debugged.port());
    ASSERT_TRUE(client.connected());
    const std::string before = monitor(client, "time");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(monitor(client, "time"), before);
    EXPECT_TRUE(before.starts_with("time 0.000000000000s (0 ps), cycle 0, instructions 0"))
        << before;
}

TEST(GdbStub, AnInterruptHaltsARunningTargetAndTheNextStepGoesOnFromThere) {
    DebuggedBoard debugged(firmware_image_path(), kNever);
    debugged.start();
    RspClient client(debugged.port());
    ASSERT_TRUE(client.connected());
    client.send_packet("c");
    std::this_thread::sleep_for(50ms);
    client.send_raw("\x03");
    EXPECT_EQ(client.reply(), "T02");
    EXPECT_EQ(client.ask("?"), "T02");
    const std::string halted = monitor(client, "time");
    EXPECT_FALSE(halted.starts_with("time 0.000000000000s")) << halted;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(monitor(client, "time"), halted);
    // One instruction later: at most a few cycles of 25 ns (or an exception entry).
    EXPECT_TRUE(client.ask("s").value_or("").starts_with("T05"));
    const Picos stepped = picoseconds(monitor(client, "time")) - picoseconds(halted);
    EXPECT_GE(stepped, 25'000u);
    EXPECT_LE(stepped, 15 * 25'000u);
    client.send_packet("k");
    const RunResult end = debugged.finish();
    EXPECT_EQ(end.reason, StopReason::Stopped);
    EXPECT_EQ(end.message, "killed by the debugger");
}

// Reverse execution as the packets have it: offered in qSupported, `bs` at the start of the
// history is GDB's "no more history" stop, and an interrupt that comes with a `bc` ends its
// search where the target was.
TEST(GdbStub, ReverseStepsAndContinuesAreOfferedAndAReverseContinueIsInterruptible) {
    DebuggedBoard debugged(firmware_image_path(), kNever);
    debugged.start();
    RspClient client(debugged.port());
    ASSERT_TRUE(client.connected());
    EXPECT_NE(client.ask("qSupported:swbreak+").value_or("").find(";ReverseStep+;ReverseContinue+"),
              std::string::npos);
    EXPECT_EQ(client.ask("bs"), "T05replaylog:begin;");
    EXPECT_EQ(client.ask("bx"), "");

    client.send_packet("c");
    std::this_thread::sleep_for(50ms);
    client.send_raw("\x03");
    ASSERT_EQ(client.reply(), "T02");
    const std::string here = monitor(client, "time");
    // With a watchpoint set the search runs the history again span by span (seconds of it
    // here, without the fast-forward): the interrupt ends it at once.
    ASSERT_EQ(client.ask("Z2,20002ffc,4"), "OK");
    client.send_raw(frame_packet("bc") + "\x03");
    EXPECT_EQ(client.reply(), "T02");
    EXPECT_EQ(monitor(client, "time"), here);
    ASSERT_EQ(client.ask("z2,20002ffc,4"), "OK");
    EXPECT_EQ(client.ask("bc"), "T05replaylog:begin;");
    EXPECT_TRUE(monitor(client, "time").starts_with("time 0.000000000000s")) << "the oldest";
    client.send_packet("k");
    EXPECT_EQ(debugged.finish().message, "killed by the debugger");
}

TEST(GdbStub, AReadWatchpointOnUartDataStopsAfterTheFirmwaresRead) {
    constexpr std::uint32_t kUart2Data = 0x4006C007;
    DebuggedBoard debugged(firmware_image_path(), kPicosPerSecond);
    debugged.board().host().wait(10 * kPicosPerMilli);
    debugged.board().host().send("0");
    const std::uint32_t handler = debugged.board().machine().symbol_address("UART2_IRQHandler");
    debugged.start();
    RspClient client(debugged.port());
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(client.ask(fmt::format("Z3,{:x},1", kUart2Data)), "OK");
    EXPECT_EQ(client.ask("c"), fmt::format("T05rwatch:{:08x};", kUart2Data));
    const auto pc = client.ask("pf");
    ASSERT_TRUE(pc && pc->size() == 8);
    const auto bytes = from_hex(*pc).value();
    std::uint32_t value = 0;
    for (unsigned k = 0; k < 4; ++k)
        value |= std::uint32_t{static_cast<std::uint8_t>(bytes[k])} << (8 * k);
    EXPECT_GT(value, handler);
    EXPECT_LT(value, handler + 0x40) << "in UART2_IRQHandler, after its read of UART2_D";
    // The debugger's own reads do not hit it.
    EXPECT_EQ(client.ask(fmt::format("m{:x},1", kUart2Data)).value_or("").size(), 2u);
    ASSERT_EQ(client.ask(fmt::format("z3,{:x},1", kUart2Data)), "OK");
    client.send_packet("k");
}

TEST(GdbStub, MoreWatchpointsThanTheChipHasAreAllowedAndReported) {
    DebuggedBoard debugged(firmware_image_path(), kPicosPerSecond);
    debugged.start();
    RspClient client(debugged.port());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.ask("Z2,1ffff000,4"), "OK");
    EXPECT_EQ(client.ask("Z3,1ffff004,4"), "OK");
    EXPECT_EQ(monitor(client, "diagnostics"), "no diagnostics\n");
    EXPECT_EQ(client.ask("Z4,4006c007,1"), "OK");
    EXPECT_EQ(monitor(client, "diagnostics"),
              "at 0.000000000000s: debugger: 3 watchpoints set; the Cortex-M0+ has 2 "
              "comparators and refuses more\n");
    client.send_packet("k");
}

}  // namespace
}  // namespace vboard::test
