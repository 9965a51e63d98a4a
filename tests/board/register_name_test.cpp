// The access log's register names, as each block's register table gives them.

#include <gtest/gtest.h>

#include "board/board_fixture.h"

namespace vboard::test {
namespace {

// One access and the name expected for it. The size matters as well as the address: at 0x40052004
// two bytes give WDOG_TOVAL, one byte WDOG_TOVALH.
struct NameCase {
    std::uint32_t address;
    unsigned size;
    // An empty string where the address belongs to no register.
    const char* name;
};

class RegisterName : public ::testing::TestWithParam<NameCase> {};

TEST_P(RegisterName, IsTheDeviceHeadersName) {
    // Built by the first case and shared by the later ones in the same process, so a case must
    // leave it unchanged.
    static Board board;
    const NameCase& c = GetParam();
    EXPECT_EQ(board.machine().register_name(c.address, c.size), c.name);
}

// A suffix "+n" is the byte offset into the register, and an index counts words: 0xE000E416 is
// 0x16 = 22 bytes past NVIC_IP at 0xE000E400, and 22 = 5 * 4 + 2 gives "NVIC_IP[5]+2".
const NameCase kRegisterNameCases[] = {{0x40048014, 4, "SIM_SCGC"},
                                       {0x40048016, 1, "SIM_SCGC+2"},
                                       {0x40052004, 2, "WDOG_TOVAL"},
                                       {0x40052004, 1, "WDOG_TOVALH"},
                                       {0x40052004, 4, "WDOG_TOVALH"},
                                       {0x40052003, 1, "WDOG_CNTL"},
                                       {0x4006C007, 1, "UART2_D"},
                                       {0x4006A004, 1, "UART0_S1"},
                                       {0x4006C008, 1, ""},  // beyond UART2's eight
                                       {0x400FF098, 4, "GPIOC_PIDR"},
                                       {0x4003711C, 4, "PIT_TFLG1"},
                                       {0x40037004, 4, ""},  // between MCR and LDVAL0
                                       {0x40033004, 4, "PWT_R2"},
                                       {0x40064004, 1, "ICS_S"},
                                       {0x40065000, 1, "OSC_CR"},
                                       {0x40049010, 4, "PORT_PUE2"},
                                       {0xE000E416, 1, "NVIC_IP[5]+2"},
                                       {0xE000E280, 4, "NVIC_ICPR"},
                                       {0xE000E018, 4, "SysTick_VAL"},
                                       {0xE000ED20, 4, "SCB_SHP[1]"},
                                       {0x1FFFF000, 4, ""}};

// Without a name generator, cases are numbered by their place in the table, so a row inserted in
// the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, RegisterName, ::testing::ValuesIn(kRegisterNameCases));

}  // namespace
}  // namespace vboard::test
