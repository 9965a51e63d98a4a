// The millisecond delay: how delay_ms cuts a wait into SysTick slices, what SysTick_Config
// accepts, and how long each slice takes on the board's clock.
#include "firmware_board.h"

#include <numeric>
#include <utility>

namespace vboard::test {
namespace {

using ::testing::ElementsAreArray;

// Core cycles a slice may take beyond its SysTick period: the exception entry and return, the
// handler, the last pass of the poll and the stores that end the slice.
constexpr std::uint64_t kSliceOverheadCycles = 64;
// Cycles a call may take beyond its SysTick periods, per slice: the slice's overhead above, the
// division SystemCoreClock / 1000 (libgcc's, some hundred cycles on this core), the product,
// SysTick_Config and the calls; and once per call (a refused count costs one division more).
constexpr std::uint64_t kCallCyclesPerSlice = 320;
constexpr std::uint64_t kCallCycles = 320;

// The register accesses of one slice whose SysTick_Config is accepted with `load`.
std::vector<Expected> slice(std::uint32_t load) {
    return {W32("SysTick_LOAD", load), R32("SCB_SHP[1]"),      W32("SCB_SHP[1]", 0xC0000000),
            W32("SysTick_VAL", 0),     W32("SysTick_CTRL", 7), W32("SysTick_CTRL", 0)};
}

// Runs of equal slices: {LOAD, how many}.
using Plan = std::vector<std::pair<std::uint32_t, unsigned>>;

std::vector<Expected> accesses_of(const Plan& plan) {
    std::vector<Expected> out;
    for (const auto& [load, count] : plan) {
        for (unsigned i = 0; i < count; ++i) {
            const auto s = slice(load);
            out.insert(out.end(), s.begin(), s.end());
        }
    }
    return out;
}

std::uint64_t ticks_of(const Plan& plan) {
    return std::accumulate(plan.begin(), plan.end(), std::uint64_t{0}, [](auto sum, auto run) {
        return sum + (std::uint64_t{run.first} + 1) * run.second;
    });
}

unsigned slices_of(const Plan& plan) {
    return std::accumulate(plan.begin(), plan.end(), 0u,
                           [](unsigned sum, auto run) { return sum + run.second; });
}

class DelayTest : public FirmwareTest {
  protected:
    DelayTest() { run_to_main(); }

    std::uint64_t cycles() { return board_.machine().clock().cycles(); }

    // Each slice lasts its SysTick period (LOAD + 1 cycles from the write of CTRL 7) plus
    // at most the overhead, until the write of CTRL 0.
    void expect_slice_durations(const std::vector<Access>& log) {
        std::uint64_t period = 0;
        std::uint64_t armed_at = 0;
        for (const Access& a : log) {
            if (a.reg == "SysTick_LOAD") {
                period = std::uint64_t{a.value} + 1;
            } else if (a.reg == "SysTick_CTRL" && a.value == 7) {
                armed_at = a.cycle;
            } else if (a.reg == "SysTick_CTRL" && a.value == 0) {
                const std::uint64_t took = a.cycle - armed_at;
                EXPECT_GT(took, period);
                EXPECT_LE(took, period + kSliceOverheadCycles);
            }
        }
    }
};

struct DelayCase {
    const char* name;
    const char* function;  // delay_ms or delay_ms_s
    std::uint32_t system_core_clock;
    std::uint32_t nms;
    Plan plan;
};

std::ostream& operator<<(std::ostream& os, const DelayCase& c) {
    return os << c.name;
}

class DelayPlan : public DelayTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(DelayPlan, SlicesInOrderEachOnePeriodLong) {
    const DelayCase& c = GetParam();
    harness_.write<std::uint32_t>("SystemCoreClock", c.system_core_clock);
    mark();
    const std::uint64_t start = cycles();

    call(c.function, {c.nms}, 60 * kPicosPerSecond);

    const std::uint64_t took = cycles() - start;
    const std::vector<Access> log = accesses();
    EXPECT_THAT(log, ElementsAreArray(accesses_of(c.plan)));
    expect_slice_durations(log);
    const std::uint64_t ticks = ticks_of(c.plan);
    EXPECT_GE(took, ticks);
    EXPECT_LE(took, ticks + slices_of(c.plan) * kCallCyclesPerSlice + kCallCycles);
    EXPECT_EQ(harness_.read<std::uint8_t>("times"), 0);
    EXPECT_EQ(
        board_.machine().systick().read(offset_in(SysTick::kRegisters, "CTRL"), 4).value_or(1) & 1u,
        0u)
        << "SysTick left running";
}

constexpr std::uint32_t k419Load = 16'759'999;  // 419 x 40000 - 1

INSTANTIATE_TEST_SUITE_P(
    , DelayPlan,
    ::testing::Values(
        DelayCase{"Zero", "delay_ms", 40'000'000, 0, {}},
        DelayCase{"OneMs", "delay_ms", 40'000'000, 1, {{39'999, 1}}},
        DelayCase{"419InOneSlice", "delay_ms", 40'000'000, 419, {{k419Load, 1}}},
        DelayCase{"500As419And81", "delay_ms", 40'000'000, 500, {{k419Load, 1}, {3'239'999, 1}}},
        DelayCase{"838AsTwo419", "delay_ms", 40'000'000, 838, {{k419Load, 2}}},
        DelayCase{"41900AsHundred419", "delay_ms", 40'000'000, 41'900, {{k419Load, 100}}},
        DelayCase{
            "41901StopsAfterHundredSlices", "delay_ms", 40'000'000, 41'901, {{k419Load, 100}}},
        DelayCase{
            "65535StopsAfterHundredSlices", "delay_ms", 40'000'000, 65'535, {{k419Load, 100}}},
        // SysTick_Config bounds: ticks = nms x (SystemCoreClock / 1000); a refused count falls
        // back to periods of 1 ms.
        DelayCase{"16777216TicksFitTheReload", "delay_ms_s", 65'536'000, 256, {{0xFFFFFF, 1}}},
        DelayCase{"16777217TicksRefused", "delay_ms_s", 172'961'000, 97, {{172'960, 97}}},
        DelayCase{"420MsAt40MHzRefused", "delay_ms_s", 40'000'000, 420, {{39'999, 420}}},
        DelayCase{"ZeroMsRefused", "delay_ms_s", 40'000'000, 0, {}},
        // Below 1000 Hz a millisecond is 0 ticks: refused, and so is the 1 ms fallback.
        DelayCase{"OneMsRefusedToo", "delay_ms_s", 999, 5, {}}),
    [](const ::testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.name); });

// The handler sets the flag; the slice clears it first and stops the counter second.
TEST_F(DelayTest, FlagClearedBeforeTheCounterStops) {
    board_.machine().watch("times");
    mark();
    call("delay_ms", {500});
    std::vector<Expected> expected;
    for (std::uint32_t load : {k419Load, 3'239'999u}) {
        auto s = slice(load);
        s.insert(s.end() - 1, {Poll8("times", 0), W8("times", 1), R8("times", 1), W8("times", 0)});
        expected.insert(expected.end(), s.begin(), s.end());
    }
    EXPECT_THAT(accesses_and_watches(), ElementsAreArray(expected));
}

// At 41943040 Hz (the FLL on the internal reference) a 419 ms slice no longer fits the reload:
// that slice runs as 419 periods of 1 ms, so delay_ms(500) still lasts 500 ms.
TEST_F(DelayTest, RefusedSliceLastsItsLengthIn1MsPeriods) {
    constexpr std::uint32_t kHz = 41'943'040;
    constexpr std::uint32_t kTicksPerMs = kHz / 1000;
    board_.ics().write(Ics::offset(Ics::kC1), 1, 0x06);              // FLL, internal reference
    board_.sim().write(offset_in(Sim::kRegisters, "CLKDIV"), 4, 0);  // core = bus = ICS output
    call("delay_ms_s", {1});  // the ICS switches its reference meanwhile
    ASSERT_EQ(board_.clocks().core_hz(), kHz);
    call("SystemCoreClockUpdate");
    ASSERT_EQ(harness_.read<std::uint32_t>("SystemCoreClock"), kHz);
    mark();
    const Picos start = board_.machine().now();
    const std::uint64_t start_cycles = cycles();

    call("delay_ms", {500});

    const Plan plan = {{kTicksPerMs - 1, 419}, {81 * kTicksPerMs - 1, 1}};
    const std::vector<Access> log = accesses();
    EXPECT_THAT(log, ElementsAreArray(accesses_of(plan)));
    expect_slice_durations(log);
    const std::uint64_t took = cycles() - start_cycles;
    EXPECT_GE(took, ticks_of(plan));
    EXPECT_LE(took, ticks_of(plan) + slices_of(plan) * kCallCyclesPerSlice + kCallCycles);
    // 500 x 41943 ticks are 499.9996 ms; the 420 slices' overhead adds about 2 ms.
    const Picos elapsed = board_.machine().now() - start;
    EXPECT_GT(elapsed, 4999 * kPicosPerMilli / 10);
    EXPECT_LT(elapsed, 505 * kPicosPerMilli);
}

}  // namespace
}  // namespace vboard::test
