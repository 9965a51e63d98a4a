// The firmware's scenarios run twice on boards of their own: as users run them (code run as
// translated blocks, idle loops fast-forwarded, repeating periods of the PWT's overflow
// interrupt jumped over) and one instruction at a time with none of it. The firmware must
// observe exactly the same: every logged register access with its time, cycle and PC, every
// byte the host received with its times, the diagnostics, and the end state of time, cycles,
// instructions, events, core registers, RAM and the timers' registers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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
    Picos slice = 0;             // runs of this length one after the other, 0: one run
    bool skips_periods = false;  // the idle line's periods are jumped over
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
    std::uint64_t events = 0;
    Picos next_due = 0;
    CpuRegisters regs;
    std::vector<std::uint8_t> ram;
    std::vector<std::optional<std::uint32_t>> registers;
    std::uint64_t period_jumps = 0;
};

// Registers that read the timers' counters and the receivers' flags: a part left anywhere
// else than the run left it shows here.
struct Peek {
    std::uint32_t address;
    unsigned size;
};
constexpr Peek kPeeks[] = {
    {0x40033000, 4}, {0x40033004, 4},  // PWT_R1, PWT_R2 (its counter)
    {0xE000E010, 4}, {0xE000E018, 4},  // SYST_CSR, SYST_CVR
    {0x40037104, 4}, {0x40037114, 4},  // PIT_CVAL0, PIT_CVAL1
    {0x40052002, 1}, {0x40052003, 1},  // WDOG_CNTH, WDOG_CNTL
    {0x4006C004, 1}, {0x4006C005, 1},  // UART2_S1, UART2_S2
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
    const Picos end = m.now() + s.run_for;
    while (m.now() < end) {
        board.run_until(s.slice == 0 ? end : std::min(end, m.now() + s.slice));
    }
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
    o.events = m.scheduler().events_fired();
    o.next_due = m.scheduler().next_due();
    o.regs = m.registers();
    o.ram.resize(kRamSize);
    m.read_bytes(kRamBase, o.ram);
    for (const Peek& p : kPeeks) {
        o.registers.push_back(m.peek(p.address, p.size));
    }
    o.period_jumps = m.fast_forward_stats().period_jumps;
    return o;
}

class TranslationEquivalence : public ::testing::TestWithParam<Scenario> {};

TEST_P(TranslationEquivalence, FirmwareObservesTheSameAsSingleSteppedWithoutFastForward) {
    const Observed fast = run(GetParam(), true);
    const Observed slow = run(GetParam(), false);
    ASSERT_FALSE(slow.log.empty());
    EXPECT_EQ(slow.period_jumps, 0u);
    if (GetParam().skips_periods) {
        EXPECT_GT(fast.period_jumps, 0u);
    }
    EXPECT_EQ(fast.now, slow.now);
    EXPECT_EQ(fast.cycles, slow.cycles);
    EXPECT_EQ(fast.instructions, slow.instructions);
    EXPECT_EQ(fast.logged, slow.logged);
    EXPECT_EQ(fast.received, slow.received);
    EXPECT_EQ(fast.diagnostics, slow.diagnostics);
    EXPECT_EQ(fast.events, slow.events);
    EXPECT_EQ(fast.next_due, slow.next_due);
    EXPECT_TRUE(fast.regs == slow.regs);
    EXPECT_TRUE(fast.ram == slow.ram);
    EXPECT_EQ(fast.registers, slow.registers);
    ASSERT_EQ(fast.log.size(), slow.log.size());
    for (std::size_t i = 0; i < slow.log.size(); ++i) {
        ASSERT_EQ(fast.log[i], slow.log[i]) << "record " << i;
    }
}

constexpr Picos kMs = kPicosPerMilli;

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
        // A character that detection does not expect, then one it does.
        Scenario{"WrongThenRight",
                 115200,
                 {{10 * kMs, "a"}, {20 * kMs, "0"}, {20 * kMs, "ok"}},
                 400 * kMs}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace vboard::test
