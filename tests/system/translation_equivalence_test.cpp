// The firmware's scenarios run twice on boards of their own: as users run them (code run as
// translated blocks, idle loops fast-forwarded, repeating periods of the PWT's overflow
// interrupt and of the heartbeat jumped over) and one instruction at a time with none of it. The
// firmware must observe exactly the same: every logged register access with its time, cycle and PC,
// every byte the host received with its times, the diagnostics, and the end state of time, cycles,
// instructions, events, core registers, RAM and the timers' registers.
#include <gtest/gtest.h>

#include "system/firmware_observation.h"

namespace vboard::test {
namespace {

Observed run(const Scenario& s, bool fast) {
    Board board(host_rate(s));
    board.machine().set_block_translation(fast);
    board.machine().set_fast_forward(fast);
    return run_scenario(board, s);
}

class TranslationEquivalence : public ::testing::TestWithParam<Scenario> {};

TEST_P(TranslationEquivalence, FirmwareObservesTheSameAsSingleSteppedWithoutFastForward) {
    const Observed fast = run(GetParam(), true);
    const Observed slow = run(GetParam(), false);
    ASSERT_FALSE(slow.log.empty());
    EXPECT_EQ(slow.period_jumps, 0u);
    if (GetParam().skips_periods) {
        EXPECT_GT(fast.period_jumps, 0u);
        EXPECT_GT(fast.skipped_periods, 0u);
    }
    EXPECT_EQ(fast.events, slow.events);
    EXPECT_EQ(fast.next_due, slow.next_due);
    expect_same(fast, slow);
}

INSTANTIATE_TEST_SUITE_P(
    Firmware, TranslationEquivalence,
    ::testing::Values(
        // Nothing on the line: the firmware waits for the first character.
        Scenario{"HeartbeatOnly", 115200, {}, 1100 * kMs, 0, true},
        // The same in runs that end inside a period of the PWT's overflow, at no whole number
        // of core cycles.
        Scenario{"IdleLineInSlices", 115200, {}, 1100 * kMs, 97 * kMs + 12'345, true},
        // Detection and an echo after hundreds of periods of the idle line, in one run and in
        // runs that end inside periods.
        Scenario{"CharacterAfterIdlePeriods",
                 115200,
                 {{1200 * kMs + 3'456'789, "0"}, {20 * kMs, "ok"}},
                 1500 * kMs,
                 0,
                 true},
        Scenario{"CharacterAfterIdleSlices",
                 115200,
                 {{1000 * kMs + 1'234'567, "0"}, {20 * kMs, "ok"}},
                 1300 * kMs,
                 250 * kMs + 1,
                 true},
        // Detection, then an echo of text with gaps, then the idle line.
        Scenario{"Echo115200",
                 115200,
                 {{10 * kMs, "0"}, {20 * kMs, "hello, board\r\n", kPicosPerMicro * 30}},
                 700 * kMs},
        Scenario{"Echo9600", 9600, {{10 * kMs, "p"}, {30 * kMs, "echo at 9600"}}, 700 * kMs},
        // The heartbeat after detection: each second two lines over the transmitter, PTC0
        // toggled twice and two waits on SysTick, jumped over as whole periods; in one run, in
        // runs that end inside periods, and with a character after periods were skipped.
        Scenario{"HeartbeatPeriods", 115200, {{10 * kMs, "0"}}, 6500 * kMs, 0, true},
        Scenario{
            "HeartbeatInSlices", 115200, {{10 * kMs, "0"}}, 9300 * kMs, 4500 * kMs + 12'345, true},
        Scenario{"CharacterAfterHeartbeatPeriods",
                 115200,
                 {{10 * kMs, "0"}, {5500 * kMs + 3'456'789, "ok"}},
                 6500 * kMs,
                 0,
                 true},
        // A character that detection does not expect, then one it does.
        Scenario{"WrongThenRight",
                 115200,
                 {{10 * kMs, "a"}, {20 * kMs, "0"}, {20 * kMs, "ok"}},
                 400 * kMs}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace vboard::test
