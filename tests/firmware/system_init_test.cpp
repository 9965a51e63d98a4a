// The clock and watchdog set-up from reset.
#include "firmware_board.h"

namespace vboard::test {
namespace {

using ::testing::ElementsAre;

class SystemInitTest : public FirmwareTest {};

TEST_F(SystemInitTest, TenAccessesInOrderThenTheClocksRun) {
    ASSERT_EQ(harness_.run_to("SystemInit").reason, StopReason::Address);
    mark();
    call("SystemInit");
    EXPECT_THAT(
        accesses(),
        ElementsAre(W16("WDOG_TOVALH", 0xE803), W8("WDOG_CS2", 0x01), W8("WDOG_CS1", 0x23),
                    W32("SIM_CLKDIV", 0), R32("SIM_CLKDIV", 0), W32("SIM_CLKDIV", 0x01000000),
                    R8("ICS_C2"), W8("ICS_C2", 0x00), W8("OSC_CR", 0x94), W8("ICS_C1", 0x1A),
                    // IREFST until the external reference drives the FLL, then CLKST.
                    Poll8("ICS_S", 0x10), R8("ICS_S", 0x00), R8("ICS_S", 0x00)));
    EXPECT_EQ(board_.clocks().core_hz(), 40'000'000u);
    EXPECT_EQ(board_.clocks().bus_hz(), 20'000'000u);
}

}  // namespace
}  // namespace vboard::test
