// Interrupt priorities and enables: NVIC_Init, and SysTick's priority as the delay sets it.
#include "firmware_board.h"

#include <fmt/format.h>

namespace vboard::test {
namespace {

using ::testing::ElementsAre;

// Priority lanes of the other interrupts in a word, preset so that a change shows.
constexpr std::uint8_t kNeighbourFields[4] = {0x40, 0xC0, 0x80, 0x40};

class NvicTest : public FirmwareTest {
  protected:
    NvicTest() { run_to_main(); }

    Exceptions& exceptions() { return board_.machine().exceptions(); }
    std::uint8_t field(unsigned irq) { return exceptions().priority_field(kExcIrq0 + irq); }
};

struct PriorityCase {
    const char* name;
    unsigned irq;
    std::uint32_t priority;  // NVIC_Init's uint16_t argument
    std::uint8_t field;      // the 8-bit lane it must leave: level in bits 7:6, low six bits 0
};

std::ostream& operator<<(std::ostream& os, const PriorityCase& c) {
    return os << c.name;
}

class NvicPriority : public NvicTest, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(NvicPriority, OneLaneOfTheWordThenOneEnableWrite) {
    const PriorityCase& c = GetParam();
    const unsigned word = c.irq / 4;
    const unsigned lane = c.irq % 4;
    std::uint32_t preset = 0;
    for (unsigned l = 0; l < 4; ++l) {
        // The lane itself starts at another level than the one it must get.
        const std::uint8_t v =
            l == lane ? static_cast<std::uint8_t>(c.field ^ 0x80) : kNeighbourFields[l];
        exceptions().set_priority_field(kExcIrq0 + 4 * word + l, v);
        preset |= std::uint32_t{v} << (8 * l);
    }
    constexpr std::uint32_t kOtherEnabled = 1u << 3;
    exceptions().enable_irqs(kOtherEnabled);
    mark();

    call("NVIC_Init", {c.irq, c.priority});

    const std::uint32_t written = (preset & ~(0xFFu << (8 * lane))) | (c.field << (8 * lane));
    const std::string ip = fmt::format("NVIC_IP[{}]", word);
    EXPECT_THAT(accesses(),
                ElementsAre(R32(ip, preset), W32(ip, written), W32("NVIC_ISER", 1u << c.irq)));
    EXPECT_EQ(field(c.irq), c.field);
    EXPECT_EQ(exceptions().enabled_irqs(), kOtherEnabled | 1u << c.irq);
}

// Only the two low bits of the priority count: 4 is level 0, 5 level 1, 0xFFFF level 3.
INSTANTIATE_TEST_SUITE_P(, NvicPriority,
                         ::testing::Values(PriorityCase{"PwtAtLevel0", 29, 0, 0x00},
                                           PriorityCase{"Uart2AtLevel2", 14, 2, 0x80},
                                           PriorityCase{"Priority4IsLevel0", 14, 4, 0x00},
                                           PriorityCase{"Priority5IsLevel1InLane0", 12, 5, 0x40},
                                           PriorityCase{"Priority0xFFFFIsLevel3InLane3", 15, 0xFFFF,
                                                        0xC0},
                                           PriorityCase{"FirstInterrupt", 0, 1, 0x40},
                                           PriorityCase{"LastInterrupt", 31, 3, 0xC0}),
                         [](const ::testing::TestParamInfo<PriorityCase>& info) {
                             return std::string(info.param.name);
                         });

// The firmware's two calls: the second enable write leaves the first enabled.
TEST_F(NvicTest, PwtThenUart2BothEnabled) {
    mark();
    call("NVIC_Init", {29, 0});
    call("NVIC_Init", {14, 2});
    EXPECT_THAT(accesses(),
                ElementsAre(R32("NVIC_IP[7]", 0), W32("NVIC_IP[7]", 0),
                            W32("NVIC_ISER", 0x20000000), R32("NVIC_IP[3]", 0),
                            W32("NVIC_IP[3]", 0x00800000), W32("NVIC_ISER", 0x00004000)));
    EXPECT_EQ(exceptions().enabled_irqs(), 0x20004000u);
    EXPECT_EQ(field(29), 0x00);
    EXPECT_EQ(field(14), 0x80);
}

// SysTick_Config (inside a delay slice) puts level 3 into lane 3 of SHP[1]; PendSV's lane 2 of
// the same word and SVCall's SHP[0] stay as they were.
TEST_F(NvicTest, SysTickLevel3InItsLaneOfShp1) {
    exceptions().set_priority_field(kExcPendSv, 0x80);
    exceptions().set_priority_field(kExcSvc, 0x40);
    mark();
    call("delay_ms_s", {1});
    EXPECT_THAT(accesses(), ElementsAre(W32("SysTick_LOAD", 39'999), R32("SCB_SHP[1]", 0x00800000),
                                        W32("SCB_SHP[1]", 0xC0800000), W32("SysTick_VAL", 0),
                                        W32("SysTick_CTRL", 7), W32("SysTick_CTRL", 0)));
    EXPECT_EQ(exceptions().priority_field(kExcSysTick), 0xC0);
    EXPECT_EQ(exceptions().priority_field(kExcPendSv), 0x80);
    EXPECT_EQ(exceptions().priority_field(kExcSvc), 0x40);
}

}  // namespace
}  // namespace vboard::test
