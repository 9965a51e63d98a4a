// The firmware's scenarios run twice on boards of their own: as users run them (code run as
// translated blocks, idle loops fast-forwarded, repeating periods of the PWT's overflow
// interrupt and of the heartbeat jumped over) and one instruction at a time with none of it. The
// firmware must observe exactly the same: every logged register access with its time, cycle and PC,
// every byte the host received with its times, the diagnostics, and the end state of time, cycles,
// instructions, events, core registers, RAM and the timers' registers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/vcd_writer.h"
#include "support/file_text.h"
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
    ASSERT_NE(slow.logged, 0u);
    EXPECT_EQ(slow.log.empty(), !GetParam().recording);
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
        // Without the log's recording, which register blocks the periods accessed is not
        // known: every block on the bus answers for itself.
        Scenario{"HeartbeatUnrecorded",
                 115200,
                 {{10 * kMs, "0"}},
                 5500 * kMs,
                 0,
                 true,
                 {},
                 {},
                 0,
                 false},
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

// A waveform recorder keeps every change it is told of, so a period in which a line it records
// changes is not jumped over, and one in which none does still is. Either way the file is the
// same byte for byte as without fast-forward.
struct Waveform {
    std::string vcd;
    Observed observed;
};

enum class Lines { Transmit, FromHost };

Waveform record(const Scenario& s, bool fast, Lines lines, const std::string& name) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "vboard_waveforms";
    std::filesystem::create_directories(dir);
    const auto path = dir / (name + (fast ? "-fast.vcd" : "-slow.vcd"));
    Board board(host_rate(s));
    board.machine().set_fast_forward(fast);
    std::vector<Signal*> signals{&board.host_to_board()};
    if (lines == Lines::Transmit)
        signals = {&board.board_to_host(), &board.pin(Port::C, 0)};
    Waveform w;
    {
        VcdWriter vcd(path.string(), signals);
        w.observed = run_scenario(board, s);
        vcd.finish(board.machine().now());
    }
    w.vcd = read_file(path);
    return w;
}

TEST(TranslationEquivalence, WaveformRecordedIsTheSameWithoutFastForward) {
    const Scenario heartbeat{"Heartbeat", 115200, {{10 * kMs, "0"}}, 4600 * kMs};
    struct Case {
        const char* name;
        Lines lines;
        bool jumps;
    };
    for (const Case c :
         {Case{"transmit", Lines::Transmit, false}, Case{"from-host", Lines::FromHost, true}}) {
        SCOPED_TRACE(c.name);
        const Waveform fast = record(heartbeat, true, c.lines, c.name);
        const Waveform slow = record(heartbeat, false, c.lines, c.name);
        EXPECT_EQ(fast.observed.period_jumps != 0, c.jumps);
        EXPECT_FALSE(fast.vcd.empty());
        EXPECT_EQ(fast.vcd, slow.vcd);
        expect_same(fast.observed, slow.observed);
    }
}

}  // namespace
}  // namespace vboard::test
