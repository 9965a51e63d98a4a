// The access log's register names, as each block's register table gives them.

#include <gtest/gtest.h>

#include "board/board_fixture.h"

namespace vboard::test {
namespace {

struct NameCase {
    std::uint32_t address;
    unsigned size;
    const char* name;
};

class RegisterName : public ::testing::TestWithParam<NameCase> {};

TEST_P(RegisterName, IsTheDeviceHeadersName) {
    static Board board;
    const NameCase& c = GetParam();
    EXPECT_EQ(board.machine().register_name(c.address, c.size), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegisterName,
    ::testing::Values(NameCase{0x40048014, 4, "SIM_SCGC"}, NameCase{0x40048016, 1, "SIM_SCGC+2"},
                      NameCase{0x40052004, 2, "WDOG_TOVAL"}, NameCase{0x40052004, 1, "WDOG_TOVALH"},
                      NameCase{0x40052004, 4, "WDOG_TOVALH"}, NameCase{0x40052003, 1, "WDOG_CNTL"},
                      NameCase{0x4006C007, 1, "UART2_D"}, NameCase{0x4006A004, 1, "UART0_S1"},
                      NameCase{0x4006C008, 1, ""},  // beyond UART2's eight
                      NameCase{0x400FF098, 4, "GPIOC_PIDR"}, NameCase{0x4003711C, 4, "PIT_TFLG1"},
                      NameCase{0x40037004, 4, ""},  // between MCR and LDVAL0
                      NameCase{0x40033004, 4, "PWT_R2"}, NameCase{0x40064004, 1, "ICS_S"},
                      NameCase{0x40065000, 1, "OSC_CR"}, NameCase{0x40049010, 4, "PORT_PUE2"},
                      NameCase{0xE000E416, 1, "NVIC_IP[5]+2"}, NameCase{0xE000E280, 4, "NVIC_ICPR"},
                      NameCase{0xE000E018, 4, "SysTick_VAL"}, NameCase{0xE000ED20, 4, "SCB_SHP[1]"},
                      NameCase{0x1FFFF000, 4, ""}));

}  // namespace
}  // namespace vboard::test
