#include "cli/duration.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vboard::test {
namespace {

struct DurationCase {
    const char* text;
    std::optional<Picos> picos;
};

class DurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationTest, Parses) {
    EXPECT_EQ(parse_duration(GetParam().text), GetParam().picos);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DurationTest,
    ::testing::Values(DurationCase{"2s", 2 * kPicosPerSecond},
                      DurationCase{"500ms", 500 * kPicosPerMilli},
                      DurationCase{"20us", 20 * kPicosPerMicro}, DurationCase{"100ns", 100'000},
                      DurationCase{"250ps", 250}, DurationCase{"1.5ms", 1'500'000'000},
                      DurationCase{"0s", 0}, DurationCase{"2", std::nullopt},
                      DurationCase{"ms", std::nullopt}, DurationCase{"1.s", std::nullopt},
                      DurationCase{".5s", std::nullopt}, DurationCase{"1.2.3s", std::nullopt},
                      DurationCase{"1.5ps", std::nullopt}, DurationCase{"5x", std::nullopt},
                      DurationCase{"-1s", std::nullopt}, DurationCase{"", std::nullopt},
                      DurationCase{"99999999999999999999s", std::nullopt},
                      DurationCase{"20000000s", std::nullopt},
                      // Exponents, as --baud takes them; the value must still be whole
                      // picoseconds and fit.
                      DurationCase{"1e6s", 1'000'000 * kPicosPerSecond},
                      DurationCase{"2.5e-3s", 2'500 * kPicosPerMicro},
                      DurationCase{"1E3us", kPicosPerMilli}, DurationCase{"15e+1ns", 150'000},
                      DurationCase{"1e-13s", std::nullopt}, DurationCase{"1e20s", std::nullopt},
                      DurationCase{"1es", std::nullopt}, DurationCase{"1e-s", std::nullopt},
                      DurationCase{"0e99999s", std::nullopt}, DurationCase{"0.000e3s", 0},
                      // A zero needs no unit; nothing else goes without one.
                      DurationCase{"0", 0}, DurationCase{"0.0", 0}, DurationCase{"00e3", 0},
                      DurationCase{"0.1", std::nullopt}, DurationCase{"0x", std::nullopt}));

}  // namespace
}  // namespace vboard::test
