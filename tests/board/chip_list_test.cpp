// The chip's list: each peripheral answers at its base, under its own name, and its interrupt
// requests reach the NVIC lines the list gives it.

#include <gtest/gtest.h>

#include <set>

#include "board/board_fixture.h"

namespace vboard::test {
namespace {

// Looks up each site's first register through the machine at base plus offset, so a wrong base or
// a wrong name prefix both fail the comparison.
TEST(ChipList, EachPeripheralAnswersAtItsBaseUnderItsName) {
    Board board;
    std::set<std::string_view> names;
    for (const PeripheralSite& site : board.chip().sites()) {
        const Register& first = site.model.registers().front();
        EXPECT_EQ(board.machine().register_name(site.base + first.offset, first.width),
                  std::string(site.model.name()) + "_" + std::string(first.name));
        // A model listed twice would still pass the name check above; insert's second is false for
        // the repeat.
        EXPECT_TRUE(names.insert(site.model.name()).second) << site.model.name() << " twice";
    }
    // As no name repeats, this fixes the list at 13 sites; adding a peripheral means changing it.
    EXPECT_EQ(names.size(), 13u);
}

struct IrqCase {
    const char* peripheral;
    unsigned output;
    unsigned line;  // as the device header numbers it
};

class ChipIrq : public ::testing::TestWithParam<IrqCase> {};

TEST_P(ChipIrq, OutputReachesItsNvicLine) {
    const IrqCase& c = GetParam();
    Board board;
    for (const PeripheralSite& site : board.chip().sites()) {
        if (site.model.name() != c.peripheral)
            continue;
        IrqOutput& output = site.model.irq_outputs()[c.output];
        output.set(true);
        EXPECT_TRUE(board.machine().exceptions().irq_level(c.line));
        // The level must fall with the output, which a check of the raised state alone would not
        // show.
        output.set(false);
        EXPECT_FALSE(board.machine().exceptions().irq_level(c.line));
        // Leaving at the match keeps FAIL for a name that no site has.
        return;
    }
    FAIL() << "no " << c.peripheral << " on the chip";
}

INSTANTIATE_TEST_SUITE_P(Table, ChipIrq,
                         ::testing::Values(IrqCase{"UART0", 0, 12}, IrqCase{"UART1", 0, 13},
                                           IrqCase{"UART2", 0, 14}, IrqCase{"PIT", 0, 22},
                                           IrqCase{"PIT", 1, 23}, IrqCase{"PWT", 0, 29}),
                         [](const auto& info) {
                             // The output number keeps PIT_0 and PIT_1 apart, as test names within
                             // a suite must be unique.
                             return std::string(info.param.peripheral) + "_" +
                                    std::to_string(info.param.output);
                         });

}  // namespace
}  // namespace vboard::test
