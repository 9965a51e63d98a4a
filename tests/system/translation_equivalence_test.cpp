// The firmware's scenarios run twice on boards of their own: as users run them (code run as
// translated blocks, idle loops fast-forwarded) and one instruction at a time with neither.
// The firmware must observe exactly the same: every logged register access with its time,
// cycle and PC, every byte the host received with its times, the diagnostics, and the end
// state of time, cycles and instructions.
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
    expect_same(fast, slow);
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
