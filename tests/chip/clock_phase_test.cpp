// A clock's edge times and counts are exact on both sides of where n x 10^12 x divider leaves
// 64 bits (the arithmetic narrows below it).
#include "chip/clock_phase.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vboard::test
