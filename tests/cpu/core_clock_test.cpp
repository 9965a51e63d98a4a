/*
 * Checks how many whole core cycles a CoreClock counts from the scheduler's present time to a
 * given time. Each case moves a fresh scheduler to its start and compares one result. Part cycles
 * round up, and a time already reached still gives 1, not 0.
 */
#include "core/core_clock.h"

#include <gtest/gtest.h>

namespace vboard::test {
namespace {

constexpr Picos kPeriod = period_of(kDefaultCoreHz);  // 25 ns
constexpr Picos kStart = 1000 * kPeriod;
// (2^64 - 1) / 25 ns, rounded up, is 737'869'762'948'383 cycles.

struct CyclesUntilCase {
    const char* name;
    Picos now;
    Picos until;
    std::uint64_t cycles;
};

class CyclesUntilTest : public ::testing::TestWithParam<CyclesUntilCase> {};

TEST_P(CyclesUntilTest, WholeCyclesUntilTheTimeIsReached) {
    Scheduler scheduler;
    scheduler.advance_to(GetParam().now);
    const CoreClock clock(scheduler);
    EXPECT_EQ(clock.cycles_until(GetParam().until), GetParam().cycles);
}

// kStart is 1000 periods in, so kNever is 1000 cycles nearer from there. Rounding up by adding a
// period less one before dividing would wrap past 64 bits for kNever.
INSTANTIATE_TEST_SUITE_P(
    Times, CyclesUntilTest,
    ::testing::Values(CyclesUntilCase{"Past", kStart, kStart - 1, 1},
                      CyclesUntilCase{"Now", kStart, kStart, 1},
                      CyclesUntilCase{"WithinOneCycle", kStart, kStart + 1, 1},
                      CyclesUntilCase{"OneCycle", kStart, kStart + kPeriod, 1},
                      CyclesUntilCase{"JustPastOneCycle", kStart, kStart + kPeriod + 1, 2},
                      CyclesUntilCase{"NeverFromTimeZero", 0, kNever, 737'869'762'948'383},
                      CyclesUntilCase{"NeverLater", kStart, kNever, 737'869'762'947'383}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::test
