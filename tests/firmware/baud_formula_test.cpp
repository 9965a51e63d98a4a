// The baud-rate formula as compiled into the image: main's rate from the measured count n.
#include <optional>
#include <string>

#include "firmware_board.h"

namespace vboard::test {
namespace {

using ::testing::IsEmpty;

// main has stopped the PWT (the write of PWT_R1 with PWTEN clear) and loads negative_pulse
// again next: the board is saved there, and each case restores it, puts its count in
// negative_pulse and runs on to UART_Init, where r1 points to main's record.
class BaudFormulaTest : public FirmwareTest {
  protected:
    void SetUp() override {
        run_to_main();
        run_to_access([](const AccessRecord& r) { return r.write && r.address == 0xE000E100; });
        harness_.write<std::uint16_t>("negative_pulse", 868);  // a capture
        run_to_access([](const AccessRecord& r) {
            return r.write && r.address == 0x40033000 && (r.value & 0x80) == 0;
        });
        board_.machine().access_log().clear();
        mark();
        after_stop_ = harness_.save();
        uart_init_ = harness_.address_of("UART_Init");
    }
    void TearDown() override { EXPECT_THAT(diagnostics(), IsEmpty()); }

    // The UART_BaudRate main passes to UART_Init for the count n, or nothing when main does
    // not reach UART_Init within `limit`.
    std::optional<std::uint32_t> rate_for(std::uint16_t n, Picos limit = kPicosPerMilli) {
        harness_.restore(after_stop_);
        harness_.write<std::uint16_t>("negative_pulse", n);
        const Picos until = board_.machine().now() + limit;
        if (board_.run({until, {uart_init_}}).reason != StopReason::Address)
            return std::nullopt;
        return board_.machine().read32(harness_.reg(1));
    }

    MachineSnapshot after_stop_;
    std::uint32_t uart_init_ = 0;
};

TEST_F(BaudFormulaTest, EveryCountGivesTheTruncatedQuotientOfOneHundredMillion) {
    int wrong = 0;
    for (std::uint32_t n = 1; n <= 65535; ++n) {
        const std::optional<std::uint32_t> rate = rate_for(static_cast<std::uint16_t>(n));
        if (rate != 100000000u / n && ++wrong <= 10) {
            ADD_FAILURE() << "n = " << n << ": rate "
                          << (rate ? std::to_string(*rate) : "none (UART_Init not reached)")
                          << ", expected " << 100000000u / n;
        }
    }
    EXPECT_EQ(wrong, 0);
}

struct RateCase {
    std::uint16_t n;
    std::uint32_t rate;
};
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << "n = " << c.n;
}

class BaudFormulaTableTest : public BaudFormulaTest,
                             public ::testing::WithParamInterface<RateCase> {};

TEST_P(BaudFormulaTableTest, RateOfTheCount) {
    EXPECT_EQ(rate_for(GetParam().n), GetParam().rate);
}

// 3 gives 33333333: truncated, not rounded. 868 and 10417 are the counts of 115200 Bd and
// 9600 Bd.
INSTANTIATE_TEST_SUITE_P(Counts, BaudFormulaTableTest,
                         ::testing::Values(RateCase{1, 100000000}, RateCase{2, 50000000},
                                           RateCase{3, 33333333}, RateCase{7, 14285714},
                                           RateCase{868, 115207}, RateCase{1000, 100000},
                                           RateCase{10417, 9599}, RateCase{65535, 1525}),
                         [](const auto& info) { return "Count" + std::to_string(info.param.n); });

// A count that is 0 by the second load (a capture of width 0 in between) has no rate: main
// goes back to waiting, and the PWT is stopped, so only a new non-zero count moves it on.
TEST_F(BaudFormulaTest, CountZeroAtTheSecondLoadGoesBackToWaiting) {
    EXPECT_EQ(rate_for(0, 20 * kPicosPerMilli), std::nullopt);
    EXPECT_THAT(accesses(), IsEmpty());
    EXPECT_EQ(harness_.read<std::uint16_t>("negative_pulse"), 0);

    harness_.write<std::uint16_t>("negative_pulse", 10417);
    ASSERT_EQ(board_.run_to("UART_Init", kPicosPerMilli).reason, StopReason::Address);
    EXPECT_EQ(board_.machine().read32(harness_.reg(1)), 9599u);
    // The wait ended again with the PWT stopped a second time.
    EXPECT_THAT(accesses(), ::testing::ElementsAre(R32("PWT_R1", 0x7170), W32("PWT_R1", 0x7170)));
}

}  // namespace
}  // namespace vboard::test
