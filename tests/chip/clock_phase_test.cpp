// A clock's edge times and counts are exact: on both sides of where n x 10^12 x divider leaves
// 64 bits (the arithmetic narrows below it), and against their definition far beyond a run.
#include "chip/clock_phase.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>

namespace vboard::test {
namespace {

__extension__ typedef unsigned __int128 Wide;

struct PhaseCase {
    const char* name;
    std::uint64_t hz;
    std::uint64_t divider;
};

void PrintTo(const PhaseCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockPhaseEdges : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(ClockPhaseEdges, ExactAcrossTheNarrowLimit) {
    const PhaseCase& c = GetParam();
    const ClockPhase clock{1'234'567, c.hz, c.divider};
    const std::uint64_t limit =
        std::numeric_limits<std::uint64_t>::max() / (kPicosPerSecond * c.divider);
    for (std::uint64_t n :
         {std::uint64_t{1}, std::uint64_t{16}, limit - 1, limit, limit + 1, limit + 2}) {
        const Wide scaled = Wide{n} * kPicosPerSecond * c.divider;
        const Picos expected = clock.start + static_cast<Picos>((scaled + c.hz - 1) / c.hz);
        const Picos t = clock.time_of_edge(n);
        EXPECT_EQ(t, expected) << "edge " << n;
        EXPECT_EQ(clock.edges_until(t), n) << "edge " << n;
        EXPECT_EQ(clock.edges_until(t - 1), n - 1) << "edge " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ClockPhaseEdges,
                         ::testing::Values(PhaseCase{"bus_20MHz_sbr_11", 20'000'000, 11},
                                           PhaseCase{"fll_20971520_rt", 20'971'520, 1},
                                           PhaseCase{"oscer_8MHz_pre_128", 8'000'000, 128},
                                           PhaseCase{"odd_rate", 999'999'937, 8191}),
                         [](const auto& info) { return std::string(info.param.name); });

// Edge n falls at start + n × divider / hz seconds; time_of_edge gives the first picosecond
// at or after it, and edges_until counts the edges at or before a time. Checked against that
// definition, in 128-bit arithmetic, for clocks and times far beyond a run's (where the
// products no longer fit in 64 bits, and for the fastest clocks the quotient neither).
TEST(ClockPhase, EdgeTimesAndCountsAreExact) {
    struct Clock {
        std::uint64_t hz;
        std::uint64_t divider;
        Picos start;
    };
    const std::initializer_list<Clock> clocks = {
        {40'000'000, 1, 0},
        {24'000'000, 16 * 13, 12'345},
        {48'000'000, 16 * 26, 0},
        {115'200, 1, 999},
        {3, 7, 1},
        {999'999'999'989, 1, 5},
        {48'000'000, 30'000'000, 0},
        {1'000'000'000'000, 1, 0},
    };
    const std::initializer_list<Picos> times = {
        1, 2, 25'000, 86'805'556, kPicosPerSecond, 60 * kPicosPerSecond + 7, (Picos{1} << 62) + 3};
    for (const Clock& c : clocks) {
        const ClockPhase phase{c.start, c.hz, c.divider};
        const Wide per_edge = Wide{kPicosPerSecond} * c.divider;  // edge n at n × per_edge / hz
        for (const Picos t : times) {
            SCOPED_TRACE(testing::Message() << c.hz << " Hz / " << c.divider << " at " << t);
            if (t <= c.start) {
                EXPECT_EQ(phase.edges_until(t), 0u);
                continue;
            }
            const std::uint64_t n = phase.edges_until(t);
            const Wide elapsed = Wide{t - c.start} * c.hz;  // in units of 1 / hz ps
            EXPECT_LE(Wide{n} * per_edge, elapsed);
            EXPECT_GT(Wide{n + 1} * per_edge, elapsed);
            for (const std::uint64_t k : {n, n + 1}) {
                if (k == 0)
                    continue;
                const Wide at = Wide{k} * per_edge;
                const Picos edge = phase.time_of_edge(k);
                EXPECT_GE(Wide{edge - c.start} * c.hz, at) << "edge " << k;
                EXPECT_LT(Wide{edge - c.start - 1} * c.hz, at) << "edge " << k;
            }
        }
    }
}

}  // namespace
}  // namespace vboard::test
