#include "serve/realtime_pacer.h"

#include <gtest/gtest.h>

namespace vboard::test {
namespace {

using namespace std::chrono_literals;
using Clock = RealtimePacer::Clock;

constexpr Picos kMilli = kPicosPerMilli;

TEST(RealtimePacer, TheBoardRunsAtMostTheLeadAheadOfTheWallClock) {
    for (const double factor : {1.0, 2.0, 0.5}) {
        RealtimePacer pacer(factor);
        const Clock::time_point t0{};
        pacer.start(5 * kMilli, t0);
        const auto lead = static_cast<Picos>(2 * factor * kMilli);
        EXPECT_EQ(pacer.limit(5 * kMilli, t0), 5 * kMilli + lead) << factor;
        // Run there, and the board is the lead ahead: wait until the wall clock is there.
        EXPECT_EQ(pacer.ahead(5 * kMilli + lead, t0), 2ms) << factor;
        EXPECT_EQ(pacer.ahead(5 * kMilli + lead, t0 + 1ms), 1ms) << factor;
        EXPECT_EQ(pacer.ahead(5 * kMilli + lead, t0 + 3ms), 0ms) << factor;
        EXPECT_FALSE(pacer.check(5 * kMilli + lead, t0 + 3ms)) << factor;
        // A second later, in step: the board may run to factor seconds from the start, plus
        // the lead; a board behind runs one lead further, not all the way at once.
        const Picos in_step = 5 * kMilli + static_cast<Picos>(factor * 1000 * kMilli);
        EXPECT_EQ(pacer.limit(in_step, t0 + 1s), in_step + lead) << factor;
        EXPECT_EQ(pacer.limit(5 * kMilli + lead, t0 + 1s), 5 * kMilli + 2 * lead) << factor;
    }
}

TEST(RealtimePacer, ABoardThatFallsBehindIsToldOnceAndDoesNotRaceToCatchUp) {
    RealtimePacer pacer(1.0);
    const Clock::time_point t0{};
    pacer.start(0, t0);
    EXPECT_FALSE(pacer.check(40 * kMilli, t0 + 80ms)) << "40 ms behind: within the slack";
    // 150 ms of wall clock for 30 ms of board time since it was last in step.
    const auto said = pacer.check(30 * kMilli, t0 + 150ms);
    ASSERT_TRUE(said);
    EXPECT_EQ(*said,
              "the board cannot keep up with real time: it ran at 0.2 x real time, 1 x asked; "
              "the time it loses is not made up");
    // The lost time is dropped: from here the board may run one lead ahead again, no more.
    EXPECT_EQ(pacer.limit(30 * kMilli, t0 + 150ms), 32 * kMilli);
    EXPECT_FALSE(pacer.check(30 * kMilli, t0 + 250ms)) << "once";
}

// Factors far from 1 stay within the clock's range: the board may run to the end of time, or
// waits a second at a time.
TEST(RealtimePacer, ExtremeFactorsSaturate) {
    const Clock::time_point t0{};
    RealtimePacer fast(1e300);
    fast.start(0, t0);
    EXPECT_EQ(fast.limit(0, t0 + 1s), kNever);
    EXPECT_EQ(fast.ahead(kNever - 1, t0), 0ms);
    RealtimePacer slow(1e-300);
    slow.start(0, t0);
    EXPECT_EQ(slow.limit(0, t0 + 1s), 0u);
    EXPECT_EQ(slow.ahead(0, t0 + 1s), 1s) << "not a busy wait for the next picosecond";
}

}  // namespace
}  // namespace vboard::test
