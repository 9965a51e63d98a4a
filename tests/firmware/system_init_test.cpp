// The clock and watchdog set-up from reset, and the clock variables recomputed from the clock
// registers as they stand.
#include "firmware_board.h"

namespace vboard::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::uint32_t kWdogTovalH = 0x04;
constexpr std::uint32_t kWdogTovalL = 0x05;
constexpr std::uint32_t kWdogCs1 = 0x00;

class SystemInitTest : public FirmwareTest {};

TEST_F(SystemInitTest, TenAccessesInOrderThenTheClocksRun) {
    ASSERT_EQ(board_.run_to("SystemInit").reason, StopReason::Address);
    mark();
    call("SystemInit");
    EXPECT_THAT(
        accesses(),
        ElementsAre(W16("WDOG_TOVALH", 0xE803), W8("WDOG_CS2", 0x01), W8("WDOG_CS1", 0x23),
                    W32("SIM_CLKDIV", 0), R32("SIM_CLKDIV", 0), W32("SIM_CLKDIV", 0x01000000),
                    // BDIV 1, as reset leaves it, cleared.
                    R8("ICS_C2", 0x20), W8("ICS_C2", 0x00), W8("OSC_CR", 0x94), W8("ICS_C1", 0x1A),
                    // IREFST until the external reference drives the FLL, then CLKST.
                    Poll8("ICS_S", 0x10), R8("ICS_S", 0x00), R8("ICS_S", 0x00)));
    EXPECT_EQ(board_.clocks().core_hz(), 40'000'000u);
    EXPECT_EQ(board_.clocks().bus_hz(), 20'000'000u);
}

// The 16-bit store of 0xE803 puts the high byte of the time-out 1000 at the lower address.
TEST_F(SystemInitTest, WatchdogHoldsTimeOut1000AndStaysOff) {
    run_to_main();
    EXPECT_EQ(board_.wdog().read(kWdogTovalH, 1), 0x03u);
    EXPECT_EQ(board_.wdog().read(kWdogTovalL, 1), 0xE8u);
    EXPECT_EQ(board_.wdog().read(kWdogCs1, 1), 0x23u);
    // Left enabled, the reset watchdog would reset the chip after 1024 ms.
    board_.run_for(1500 * kPicosPerMilli);
    for (const Diagnostic& d : board_.diagnostics().all()) {
        EXPECT_THAT(d.text, Not(HasSubstr("watchdog reset"))) << d.text;
    }
}

// SystemCoreClockUpdate with the clock registers set as a debugger would set them, after
// SystemInit's set-up (ICS_C1 0x1A, ICS_C2 0x00, OSC_CR 0x94, SIM_CLKDIV 0x01000000). The
// models follow the settings as the chip would; the function reads only the registers.
struct ClockCase {
    const char* name;
    std::uint8_t ics_c1;
    std::uint8_t ics_c2;
    std::uint8_t osc_cr;
    std::uint32_t clkdiv;
    bool updates;  // false: both variables keep the odd values set before the call
    std::uint32_t core_hz;
    std::uint32_t bus_hz;
    std::vector<Expected> reads;
};

std::ostream& operator<<(std::ostream& os, const ClockCase& c) {
    return os << c.name;
}

class ClockUpdate : public FirmwareTest, public ::testing::WithParamInterface<ClockCase> {};

constexpr std::uint32_t kOddCore = 12'345'677;
constexpr std::uint32_t kOddBus = 7'654'321;

TEST_P(ClockUpdate, VariablesFromTheRegistersReadInOrder) {
    const ClockCase& c = GetParam();
    run_to_main();
    board_.ics().write(kIcsC1, 1, c.ics_c1);
    board_.ics().write(kIcsC2, 1, c.ics_c2);
    board_.osc().write(kOscCr, 1, c.osc_cr);
    board_.sim().write(kSimClkdiv, 4, c.clkdiv);
    harness_.write<std::uint32_t>("SystemCoreClock", kOddCore);
    harness_.write<std::uint32_t>("SystemBusClock", kOddBus);
    board_.machine().watch("SystemCoreClock");
    board_.machine().watch("SystemBusClock");
    mark();

    call("SystemCoreClockUpdate");

    EXPECT_THAT(accesses(), ElementsAreArray(c.reads));
    std::vector<Access> variable_writes;
    for (const Access& a : accesses_and_watches()) {
        if (a.reg.starts_with("System")) {
            variable_writes.push_back(a);
        }
    }
    if (c.updates) {
        EXPECT_THAT(variable_writes, ElementsAre(W32("SystemCoreClock", c.core_hz),
                                                 W32("SystemBusClock", c.bus_hz)));
    } else {
        EXPECT_THAT(variable_writes, ElementsAre());
    }
    EXPECT_EQ(harness_.read<std::uint32_t>("SystemCoreClock"), c.updates ? c.core_hz : kOddCore);
    EXPECT_EQ(harness_.read<std::uint32_t>("SystemBusClock"), c.updates ? c.bus_hz : kOddBus);
}

Expected C1(std::uint32_t v) {
    return R8("ICS_C1", v);
}
Expected C2(std::uint32_t v) {
    return R8("ICS_C2", v);
}
Expected Cr() {
    return R8("OSC_CR");
}
Expected Clkdiv(std::uint32_t v) {
    return R32("SIM_CLKDIV", v);
}

// ICS_C1: CLKS 0xC0, RDIV 0x38, IREFS 0x04, IRCLKEN 0x02. ICS_C2: BDIV 0xE0. OSC_CR: RANGE 0x04.
// SIM_CLKDIV: OUTDIV1 0x30000000, OUTDIV2 0x01000000. Every field test reads ICS_C1 anew.
INSTANTIATE_TEST_SUITE_P(
    , ClockUpdate,
    ::testing::Values(
        ClockCase{
            "SetUpOfSystemInit",
            0x1A,
            0x00,
            0x94,
            0x01000000,
            true,
            40'000'000,
            20'000'000,
            {C1(0x1A), C1(0x1A), C1(0x1A), Cr(), C2(0x00), Clkdiv(0x01000000), Clkdiv(0x01000000)}},
        ClockCase{"ReservedClockSourceChangesNothing",
                  0xDA,
                  0x00,
                  0x94,
                  0x01000000,
                  false,
                  0,
                  0,
                  {C1(0xDA), C1(0xDA), C1(0xDA)}},
        ClockCase{"InternalReferenceSelected",
                  0x5A,
                  0x00,
                  0x94,
                  0x01000000,
                  true,
                  32'768,
                  16'384,
                  {C1(0x5A), C1(0x5A), C2(0x00), Clkdiv(0x01000000), Clkdiv(0x01000000)}},
        ClockCase{"ExternalReferenceSelected",
                  0x9A,
                  0x00,
                  0x94,
                  0x01000000,
                  true,
                  8'000'000,
                  4'000'000,
                  {C1(0x9A), C1(0x9A), C1(0x9A), C2(0x00), Clkdiv(0x01000000), Clkdiv(0x01000000)}},
        ClockCase{"FllOnTheInternalReference",
                  0x1E,
                  0x00,
                  0x94,
                  0x00000000,
                  true,
                  41'943'040,
                  41'943'040,
                  {C1(0x1E), C1(0x1E), C2(0x00), Clkdiv(0), Clkdiv(0)}},
        // 8000000 / 128 = 62500, >> 5 = 1953, x 1280 = 2499840 (not 2500000).
        ClockCase{
            "Rdiv7TruncatesBeforeTheFllFactor",
            0x3A,
            0x00,
            0x94,
            0x01000000,
            true,
            2'499'840,
            1'249'920,
            {C1(0x3A), C1(0x3A), C1(0x3A), Cr(), C2(0x00), Clkdiv(0x01000000), Clkdiv(0x01000000)}},
        // The bus clock divides the ICS output, not the core clock.
        ClockCase{
            "Outdiv1Of3AndOutdiv2Of1",
            0x1A,
            0x00,
            0x94,
            0x31000000,
            true,
            10'000'000,
            20'000'000,
            {C1(0x1A), C1(0x1A), C1(0x1A), Cr(), C2(0x00), Clkdiv(0x31000000), Clkdiv(0x31000000)}},
        ClockCase{
            "Bdiv1HalvesBoth",
            0x1A,
            0x20,
            0x94,
            0x01000000,
            true,
            20'000'000,
            10'000'000,
            {C1(0x1A), C1(0x1A), C1(0x1A), Cr(), C2(0x20), Clkdiv(0x01000000), Clkdiv(0x01000000)}},
        // The whole BDIV field: 40000000 >> 7.
        ClockCase{
            "Bdiv7ShiftsBySeven",
            0x1A,
            0xE0,
            0x94,
            0x01000000,
            true,
            312'500,
            156'250,
            {C1(0x1A), C1(0x1A), C1(0x1A), Cr(), C2(0xE0), Clkdiv(0x01000000), Clkdiv(0x01000000)}},
        // Low range: 8000000 x 1280 modulo 2^32.
        ClockCase{"LowRangeRdiv0WrapsIn32Bits",
                  0x02,
                  0x00,
                  0x90,
                  0x00000000,
                  true,
                  1'650'065'408,
                  1'650'065'408,
                  {C1(0x02), C1(0x02), C1(0x02), Cr(), C2(0x00), Clkdiv(0), Clkdiv(0)}},
        ClockCase{"LowRangeRdiv1WrapsIn32Bits",
                  0x0A,
                  0x00,
                  0x90,
                  0x00000000,
                  true,
                  825'032'704,
                  825'032'704,
                  {C1(0x0A), C1(0x0A), C1(0x0A), Cr(), C2(0x00), Clkdiv(0), Clkdiv(0)}}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::test
