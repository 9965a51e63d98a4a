#include "chip/clock_tree.h"

#include <gtest/gtest.h>

#include "chip_test_support.h"

namespace vboard::test {
namespace {

constexpr std::uint8_t kIrefst = 0x10;
constexpr std::uint8_t kLock = 0x40;
constexpr std::uint8_t kOscinit = 0x01;

TEST(ClockTree, ResetIsFllOnTheInternalReferenceDividedByTwo) {
    ClockRig rig;
    EXPECT_EQ(rig.tree.core_hz(), 20'971'520u);
    EXPECT_EQ(rig.tree.bus_hz(), 10'485'760u);
    EXPECT_EQ(rig.tree.timer_hz(), 10'485'760u);
    EXPECT_EQ(rig.ics_s(), kIrefst);  // CLKST 0 (FLL), not yet locked
    EXPECT_EQ(*rig.ics.read(kIcsC1, 1), 0x04u);
    EXPECT_EQ(*rig.ics.read(kIcsC2, 1), 0x20u);
    EXPECT_EQ(rig.osc_cr(), 0x00u);
    run_until(rig.scheduler, Ics::kFllLockTime);
    EXPECT_EQ(rig.ics_s(), kIrefst | kLock);
}

TEST(ClockTree, FirmwareSetUpGivesCore40BusTwentyTimer40AfterTheSettlingTimes) {
    ClockRig rig;
    run_until(rig.scheduler, ms(2));
    rig.system_init_writes();
    Picos t0 = rig.scheduler.now();

    // The oscillator has not started yet: the FLL still runs on the internal reference.
    EXPECT_EQ(rig.ics_s() & kIrefst, kIrefst);
    EXPECT_EQ(rig.tree.core_hz(), 41'943'040u);
    EXPECT_EQ(rig.tree.bus_hz(), 20'971'520u);

    run_until(rig.scheduler, t0 + Osc::kStartupTime - 1);
    EXPECT_EQ(rig.osc_cr(), 0x94u);
    EXPECT_EQ(rig.tree.oscer_hz(), 0u);
    run_until(rig.scheduler, t0 + Osc::kStartupTime);
    EXPECT_EQ(rig.osc_cr(), 0x94u | kOscinit);
    EXPECT_EQ(rig.tree.oscer_hz(), 8'000'000u);
    EXPECT_EQ(rig.ics_s() & kIrefst, kIrefst);

    Picos switched = t0 + Osc::kStartupTime + Ics::kSwitchTime;
    run_until(rig.scheduler, switched - 1);
    EXPECT_EQ(rig.ics_s() & kIrefst, kIrefst);
    run_until(rig.scheduler, switched);
    EXPECT_EQ(rig.ics_s(), 0x00);  // external reference, FLL selected, locking
    EXPECT_EQ(rig.tree.core_hz(), 40'000'000u);
    EXPECT_EQ(rig.tree.bus_hz(), 20'000'000u);
    EXPECT_EQ(rig.tree.timer_hz(), 40'000'000u);
    EXPECT_EQ(rig.announced.back(), 40'000'000u);

    run_until(rig.scheduler, switched + Ics::kFllLockTime);
    EXPECT_EQ(rig.ics_s(), kLock);
    EXPECT_TRUE(rig.diagnostics.empty()) << texts(rig.diagnostics).front();
}

struct ClockCase {
    const char* what;
    std::uint8_t osc_cr;
    std::uint8_t ics_c1;
    std::uint8_t ics_c2;
    std::uint32_t clkdiv;
    std::uint64_t core, bus, timer;
    std::uint8_t status;  // ICS_S once settled
};

// Names the case in test listings (instead of a dump of its bytes).
void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.what;
}

class ClockSettings : public testing::TestWithParam<ClockCase> {};

TEST_P(ClockSettings, FrequenciesAndStatusOnceSettled) {
    const ClockCase& c = GetParam();
    ClockRig rig;
    rig.sim.write(kSimClkdiv, 4, c.clkdiv);
    rig.ics.write(kIcsC2, 1, c.ics_c2);
    rig.osc.write(kOscCr, 1, c.osc_cr);
    rig.ics.write(kIcsC1, 1, c.ics_c1);
    run_until(rig.scheduler, ms(10));
    EXPECT_EQ(rig.tree.core_hz(), c.core);
    EXPECT_EQ(rig.tree.bus_hz(), c.bus);
    EXPECT_EQ(rig.tree.timer_hz(), c.timer);
    EXPECT_EQ(rig.ics_s(), c.status);
    EXPECT_EQ(rig.announced.back(), c.core);
}

// C1: CLKS 0xC0, RDIV 0x38, IREFS 0x04. C2: BDIV 0xE0. CLKDIV: OUTDIV1 bits 28-29,
// OUTDIV2 bit 24, OUTDIV3 bit 20. OSC_CR 0x94: on, oscillator, high range.
INSTANTIATE_TEST_SUITE_P(
    , ClockSettings,
    testing::Values(ClockCase{"fee_rdiv3_high_range", 0x94, 0x18, 0x00, 0x01000000, 40'000'000,
                              20'000'000, 40'000'000, 0x40},
                    ClockCase{"fei_no_dividers", 0x00, 0x04, 0x00, 0x00000000, 41'943'040,
                              41'943'040, 41'943'040, 0x50},
                    ClockCase{"fei_reset_bdiv", 0x00, 0x04, 0x20, 0x01100000, 20'971'520,
                              10'485'760, 10'485'760, 0x50},
                    ClockCase{"fbi_internal_reference", 0x00, 0x44, 0x00, 0x01000000, 32'768,
                              16'384, 32'768, 0x54},
                    ClockCase{"fbe_crystal", 0x94, 0x98, 0x00, 0x01000000, 8'000'000, 4'000'000,
                              8'000'000, 0x48},
                    ClockCase{"fee_bdiv3", 0x94, 0x18, 0x60, 0x00000000, 5'000'000, 5'000'000,
                              5'000'000, 0x40},
                    ClockCase{"fee_rdiv7_high_range", 0x94, 0x38, 0x00, 0x00000000, 2'500'000,
                              2'500'000, 2'500'000, 0x40},
                    ClockCase{"fee_rdiv5_low_range", 0x90, 0x28, 0x00, 0x00000000, 320'000'000,
                              320'000'000, 320'000'000, 0x40},
                    // Wrong set-ups give wrong clocks: the low range skips the divide by 32.
                    ClockCase{"fee_rdiv0_low_range", 0x90, 0x00, 0x00, 0x00000000, 10'240'000'000,
                              10'240'000'000, 10'240'000'000, 0x40},
                    ClockCase{"fee_rdiv1_low_range", 0x90, 0x08, 0x00, 0x01000000, 5'120'000'000,
                              2'560'000'000, 5'120'000'000, 0x40},
                    // The bus divides the core clock: OUTDIV1 3 and OUTDIV2 1 give 10 and 5 MHz.
                    ClockCase{"outdiv1_3_outdiv2_1", 0x94, 0x18, 0x00, 0x31000000, 10'000'000,
                              5'000'000, 40'000'000, 0x40},
                    ClockCase{"outdiv3_1", 0x94, 0x18, 0x00, 0x01100000, 40'000'000, 20'000'000,
                              20'000'000, 0x40},
                    // CLKS 0xC0 is reserved: the selection stays on the FLL.
                    ClockCase{"clks_reserved", 0x00, 0xC4, 0x00, 0x00000000, 41'943'040, 41'943'040,
                              41'943'040, 0x50}),
    [](const testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.what); });

// The core clock is a notification with any number of watchers (the board's core, a
// recorder): each is told every announcement, in the order it started watching.
TEST(ClockTree, EveryWatcherOfTheCoreClockIsToldInOrder) {
    ClockRig rig;
    std::vector<std::pair<int, std::uint64_t>> told;
    rig.tree.on_core_clock([&](std::uint64_t hz) { told.emplace_back(1, hz); });
    rig.tree.on_core_clock([&](std::uint64_t hz) { told.emplace_back(2, hz); });
    rig.announced.clear();
    rig.system_init_writes();
    run_until(rig.scheduler, ms(5));
    ASSERT_FALSE(rig.announced.empty());
    ASSERT_EQ(told.size(), 2 * rig.announced.size());
    for (std::size_t k = 0; k < rig.announced.size(); ++k) {
        EXPECT_EQ(told[2 * k], std::make_pair(1, rig.announced[k]));
        EXPECT_EQ(told[2 * k + 1], std::make_pair(2, rig.announced[k]));
    }
    EXPECT_EQ(rig.announced.back(), 40'000'000u);
}

TEST(ClockTree, ExternalReferenceWithoutTheOscillatorNeverSwitches) {
    // OSCOS 0 asks for a clock on EXTAL, which the board does not have.
    ClockRig rig;
    rig.osc.write(kOscCr, 1, 0x84);
    rig.ics.write(kIcsC1, 1, 0x1A);
    run_until(rig.scheduler, ms(20));
    EXPECT_EQ(rig.osc_cr() & kOscinit, 0);
    EXPECT_EQ(rig.ics_s() & kIrefst, kIrefst);
    EXPECT_EQ(rig.tree.core_hz(), 20'971'520u);

    // FBE waits for the oscillator too, and switches once it runs.
    rig.ics.write(kIcsC1, 1, 0x9A);
    run_until(rig.scheduler, ms(40));
    EXPECT_EQ(rig.ics_s() & 0x0C, 0x00);
    rig.osc.write(kOscCr, 1, 0x94);
    run_until(rig.scheduler, ms(41));
    EXPECT_EQ(rig.ics_s() & (0x0C | kIrefst), 0x08);
    EXPECT_EQ(rig.tree.core_hz(), 4'000'000u);  // BDIV 1 still halves it
}

TEST(ClockTree, ReportsAnFllReferenceOutOfRangeAndAWriteOfTheStatus) {
    ClockRig rig;
    rig.osc.write(kOscCr, 1, 0x90);  // low range: 8 MHz / 2^3 = 1 MHz reference
    rig.ics.write(kIcsC1, 1, 0x18);
    rig.ics.write(kIcsS, 1, 0xFF);
    run_until(rig.scheduler, ms(2));
    EXPECT_EQ(rig.ics_s() & kLock, kLock);
    EXPECT_EQ(texts(rig.diagnostics),
              (std::vector<std::string>{
                  "write to read-only register ICS_S (value 0xFF)",
                  "ICS FLL reference 1000000 Hz outside 31250..39062 Hz (ICS_C1_RDIV, "
                  "OSC_CR_RANGE): FLL output 1280000000 Hz"}));
}

TEST(ClockTree, StoppingTheOscillatorInUseKeepsTheClockAndReports) {
    ClockRig rig;
    rig.system_init_writes();
    run_until(rig.scheduler, ms(2));
    rig.osc.write(kOscCr, 1, 0x00);
    EXPECT_EQ(rig.tree.core_hz(), 40'000'000u);
    EXPECT_EQ(texts(rig.diagnostics),
              (std::vector<std::string>{
                  "ICS external reference stopped while in use: clock kept as it was"}));
}

TEST(ClockTree, RefusesAccessesBeyondTheRegisters) {
    ClockRig rig;
    EXPECT_FALSE(rig.ics.read(0x04, 2));
    EXPECT_FALSE(rig.ics.write(0x08, 4, 0));
    EXPECT_FALSE(rig.osc.read(0x00, 2));
    // A 16-bit access covers two byte registers, the lower address in the low byte.
    EXPECT_EQ(*rig.ics.read(kIcsC1, 2), 0x2004u);
}

}  // namespace
}  // namespace vboard::test
