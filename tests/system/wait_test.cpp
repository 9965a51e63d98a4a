// Whole runs from reset in which main waits for the first pulse: lines that never give it a
// non-zero count, and a count replaced between the end of the wait and its reload.
#include "system_board.h"

namespace vboard::test {
namespace {

using ::testing::IsEmpty;

constexpr Picos kLowRunOf65536Counts = Picos{65536} * 50'000;  // at the PWT's 20 MHz

// What the host's line does: (time, level) steps from reset, on an otherwise idle line.
struct QuietLineCase {
    const char* name;
    std::vector<std::pair<Picos, bool>> line;
    unsigned ready_events;  // handled by PWT_IRQHandler, each with a count of 0
};

void PrintTo(const QuietLineCase& c, std::ostream* os) {
    *os << c.name;
}

class QuietLineTest : public ::testing::WithParamInterface<QuietLineCase>, public SystemTest {
  protected:
    WaveformPlayer line_player_{board_.machine().scheduler(), board_.host_to_board()};
};

TEST_P(QuietLineTest, MainWaitsNothingIsPrintedThePinsStayLow) {
    const QuietLineCase& c = GetParam();
    line_player_.play(c.line);
    run_until(5 * kPicosPerSecond);

    EXPECT_THAT(host_received(), IsEmpty());
    EXPECT_THAT(records_of("UART2_BDL"), IsEmpty()) << "UART_Init ran";
    for (unsigned p = 0; p < 4; ++p) {
        EXPECT_THAT(ptc_[p].edges, IsEmpty()) << "PTC" << p;
        EXPECT_FALSE(board_.pin(Port::C, p).level()) << "PTC" << p;
    }
    // Driven low as outputs: GPIOA's PDDR has PTC0 to PTC3 alone; PTD0 and PTD1 are inputs
    // with their inputs enabled in PIDR.
    EXPECT_EQ(*board_.gpio(Gpio::kA).read(Gpio::offset(Gpio::kPddr), 4), 0x000F0000u);
    EXPECT_EQ(*board_.gpio(Gpio::kA).read(Gpio::offset(Gpio::kPidr), 4), 0xFCFFFFFFu);
    EXPECT_EQ(harness_.read<std::uint16_t>("negative_pulse"), 0u);
    const auto main = board_.machine().image()->symbol("main");
    ASSERT_TRUE(main.has_value());
    const std::uint32_t pc = board_.machine().pc();
    EXPECT_TRUE(pc >= main->address && pc < main->address + main->size) << std::hex << pc;
    EXPECT_THAT(diagnostics(), IsEmpty());

    // The PWT overflows on its own every 3.28 ms while it waits for an edge or a run to end;
    // each overflow is one acknowledging write of PWT_R1, each ready event two.
    const auto r2 = records_of("PWT_R2");
    EXPECT_EQ(r2.size(), c.ready_events);
    for (const AccessRecord& r : r2)
        EXPECT_EQ(r.value & 0xFFFF, 0u);
    const auto r1 = records_of("PWT_R1");
    const auto handler_writes = std::count_if(r1.begin(), r1.end(), [](const AccessRecord& r) {
        return r.write && (r.value & Pwt::kPwten) != 0;
    });
    EXPECT_GE(handler_writes - 2 * static_cast<long>(c.ready_events), 1500);
}

INSTANTIATE_TEST_SUITE_P(
    Line, QuietLineTest,
    ::testing::Values(
        QuietLineCase{"Idle", {}, 0},
        // A low pulse before PWT_Init has started the PWT is not measured.
        QuietLineCase{"PulseBeforeThePwtRuns", {{100'000'000, false}, {400'000'000, true}}, 0},
        // A line that goes low and stays low (a break): no run ever ends.
        QuietLineCase{"HeldLow", {{ms(10), false}}, 0},
        // A run of exactly 65536 counts is latched as 0: a ready event that ends no wait.
        QuietLineCase{
            "LowRunOf65536Counts", {{ms(10), false}, {ms(10) + kLowRunOf65536Counts, true}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The count that ended the wait is replaced at main's write that stops the PWT, as a capture
// handled between the load that ends the wait and the load after the stop would replace it.
class ReplacedCountTest : public SystemTest {
  protected:
    ReplacedCountTest() : SystemTest({115200, 0}) {}

    void replace_count_at_the_stop(std::uint16_t later) {
        host_sends("0", kFirstCharacterAt);
        run_until(ms(5));  // PWT_Init is done: the next PWTEN-clearing write is the stop
        const std::uint64_t stop = find_access(
            [pwt = board_.chip().site_of(board_.pwt()).base](const AccessRecord& r) {
                return r.write && r.address == pwt && (r.value & Pwt::kPwten) == 0;
            },
            ms(10));
        ASSERT_NE(stop, 0u);
        harness_.at_access(stop, [this, later](const AccessRecord&) {
            EXPECT_EQ(harness_.read<std::uint16_t>("negative_pulse"), 868u);
            harness_.write<std::uint16_t>("negative_pulse", later);
        });
    }
};

TEST_F(ReplacedCountTest, TheLaterCountSetsTheRate) {
    replace_count_at_the_stop(1736);
    EXPECT_EQ(run_to_uart_init(), 57603u);
    run_for(ms(10));
    EXPECT_EQ(board_.uart2().sbr(), 22u);
}

// A count of 0 at the reload has no rate: main waits again, and with the PWT stopped it
// waits like on an idle line.
TEST_F(ReplacedCountTest, ACountOfZeroWaitsAgain) {
    replace_count_at_the_stop(0);
    run_until(2 * kPicosPerSecond);
    EXPECT_THAT(records_of("UART2_BDL"), IsEmpty()) << "UART_Init ran";
    EXPECT_THAT(host_received(), IsEmpty());
    EXPECT_THAT(ptc_[0].edges, IsEmpty());
}

}  // namespace
}  // namespace vboard::test
