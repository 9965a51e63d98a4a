// The firmware's scenarios run twice on boards of their own: as users run them (code run as
// translated blocks, idle loops fast-forwarded) and one instruction at a time with neither.
// The firmware must observe exactly the same: every logged register access with its time,
// cycle and PC, every byte the host received with its times, the diagnostics, and the end
// state of time, cycles and instructions.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "board/board.h"
#include "firmware/firmware_board.h"

namespace vboard::test {
namespace {

struct Step {
    Picos wait;
    std::string send;  // after the wait
    Picos gap = 0;
};

struct Scenario {
    const char* name;
    double baud;
    std::vector<Step> steps;
    Picos run_for;
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

struct Observed {
    std::vector<std::string> log;
    std::vector<std::string> received;
    std::vector<std::string> diagnostics;
    Picos now = 0;
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
    std::uint64_t logged = 0;
};

Observed run(const Scenario& s, bool fast) {
    Board board({s.baud, 0});
    Machine& m = board.machine();
    m.set_block_translation(fast);
    m.set_fast_forward(fast);
    board.load(firmware_image_path());
    for (const Step& step : s.steps) {
        board.host().wait(step.wait);
        if (!step.send.empty()) {
            board.host().send(step.send, step.gap);
        }
    }
    board.run_for(s.run_for);
    Observed o;
    for (const AccessRecord& r : m.access_log().records()) {
        o.log.push_back(format_access(r));
    }
    for (const HostReceivedByte& b : board.host().received()) {
        o.received.push_back(
            fmt::format("0x{:02x} {} {} {}", b.value, b.start, b.received, b.framing_error));
    }
    for (const Diagnostic& d : board.diagnostics().all()) {
        o.diagnostics.push_back(fmt::format("{} {}", d.at, d.text));
    }
    o.now = m.now();
    o.cycles = m.clock().cycles();
    o.instructions = m.clock().instructions();
    o.logged = m.access_log().total();
    return o;
}

class TranslationEquivalence : public ::testing::TestWithParam<Scenario> {};

TEST_P(TranslationEquivalence, FirmwareObservesTheSameAsSingleSteppedWithoutFastForward) {
    const Observed fast = run(GetParam(), true);
    const Observed slow = run(GetParam(), false);
    ASSERT_FALSE(slow.log.empty());
    EXPECT_EQ(fast.now, slow.now);
    EXPECT_EQ(fast.cycles, slow.cycles);
    EXPECT_EQ(fast.instructions, slow.instructions);
    EXPECT_EQ(fast.logged, slow.logged);
    EXPECT_EQ(fast.received, slow.received);
    EXPECT_EQ(fast.diagnostics, slow.diagnostics);
    ASSERT_EQ(fast.log.size(), slow.log.size());
    for (std::size_t i = 0; i < slow.log.size(); ++i) {
        ASSERT_EQ(fast.log[i], slow.log[i]) << "record " << i;
    }
}

constexpr Picos kMs = kPicosPerMilli;

INSTANTIATE_TEST_SUITE_P(
    Firmware, TranslationEquivalence,
    ::testing::Values(
        // Two heartbeat passes, nothing on the line.
        Scenario{"HeartbeatOnly", 115200, {}, 1100 * kMs},
        // Detection, then an echo of text with gaps, then the idle line.
        Scenario{"Echo115200",
                 115200,
                 {{10 * kMs, "0"}, {20 * kMs, "hello, board\r\n", kPicosPerMicro * 30}},
                 700 * kMs},
        Scenario{"Echo9600", 9600, {{10 * kMs, "p"}, {30 * kMs, "echo at 9600"}}, 700 * kMs},
        // A character that detection does not expect, then one it does.
        Scenario{"WrongThenRight",
                 115200,
                 {{10 * kMs, "a"}, {20 * kMs, "0"}, {20 * kMs, "ok"}},
                 400 * kMs}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace vboard::test
