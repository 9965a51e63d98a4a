// The pulse-width capture: PWT_Init's set-up and PWT_IRQHandler's acknowledgements and counts.
#include <any>
#include <string>

#include "firmware_board.h"

namespace vboard::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr unsigned kPwtIrq = 29;

// PWT_R1 as PWT_Init leaves it from reset: PINSEL 3, EDGE 2, PRE 1, the three interrupt
// enables and PWTEN.
constexpr std::uint32_t kRunning = 0x71F0;

bool stops_pwt_init(const AccessRecord& r) {
    return r.write && r.address == 0xE000E100;  // its last access: NVIC_ISER
}

class PwtCaptureTest : public FirmwareTest {
  protected:
    void TearDown() override { EXPECT_THAT(diagnostics(), IsEmpty()); }

    // Runs main from reset until PWT_Init has enabled the PWT's interrupt; main waits next.
    void run_main_to_the_wait() {
        run_to_main();
        run_to_access(stops_pwt_init);
    }
    std::uint16_t negative_pulse() { return harness_.read<std::uint16_t>("negative_pulse"); }
    PwtState pwt_state() { return std::any_cast<PwtState>(board_.pwt().save_state()); }
};

TEST_F(PwtCaptureTest, InitMakesTwelveStepsInOrderAndOnlySetsBits) {
    run_to_main();
    // Fields the steps do not name: open the gates to preset the PWT and UART2, close them.
    board_.sim().write(kSimScgc, 4, 0x3000 | 0x10 | 0x400000);
    board_.pwt().write(0, 4, 0x0E00);                                  // PWT_R1 bits 9, 10, 11
    board_.uart2().write(3, 1, 0x20);                                  // UART2_C2 RIE
    board_.sim().write(kSimScgc, 4, 0x3002);                           // and the PIT's gate
    board_.sim().write(offset_in(Sim::kRegisters, "SOPT1"), 4, 0x08);  // ACPWTS
    Exceptions& nvic = board_.machine().exceptions();
    nvic.set_priority_field(kExcIrq0 + 28, 0xC0);
    nvic.set_priority_field(kExcIrq0 + 29, 0xC0);
    nvic.set_priority_field(kExcIrq0 + 30, 0x40);
    nvic.set_priority_field(kExcIrq0 + 31, 0x80);
    mark();
    call("PWT_Init");
    EXPECT_THAT(
        accesses(),
        ElementsAre(R32("SIM_SCGC", 0x3002), W32("SIM_SCGC", 0x3012), R32("SIM_SOPT1", 0x08),
                    W32("SIM_SOPT1", 0x28), R32("PWT_R1", 0x0E00), W32("PWT_R1", 0x6E00),
                    R32("PWT_R1", 0x6E00), W32("PWT_R1", 0x6F00), R32("PWT_R1", 0x6F00),
                    W32("PWT_R1", 0x7F00), R32("PWT_R1", 0x7F00), W32("PWT_R1", 0x7F10),
                    R32("PWT_R1", 0x7F10), W32("PWT_R1", 0x7F30), R32("PWT_R1", 0x7F30),
                    W32("PWT_R1", 0x7F70), R32("SIM_SCGC", 0x3012), W32("SIM_SCGC", 0x403012),
                    R8("UART2_C2", 0x20), W8("UART2_C2", 0x24), R32("PWT_R1", 0x7F70),
                    W32("PWT_R1", 0x7FF0), R32("NVIC_IP[7]", 0x8040C0C0),
                    W32("NVIC_IP[7]", 0x804000C0), W32("NVIC_ISER", 0x20000000)));
    EXPECT_EQ(nvic.priority_field(kExcIrq0 + kPwtIrq), 0x00);
    EXPECT_NE(nvic.enabled_irqs() & (1u << kPwtIrq), 0u);
    EXPECT_NE(pwt_state().control & Pwt::kPwten, 0u);  // counting
}

// The first character's low run of five bits ('0' is 0x30: the start bit and four 0 bits)
// at 115200 Bd is 43.4 us, 868 counts at 20 MHz. The PWT's interrupt takes it to main.
TEST_F(PwtCaptureTest, ALowPulseOnUart2sReceiveLineIsStoredByTheInterrupt) {
    run_main_to_the_wait();
    mark();
    board_.host().send("0");
    ASSERT_EQ(board_.run_to("UART_Init", kPicosPerMilli).reason, StopReason::Address);
    const std::uint32_t v = kRunning;
    EXPECT_THAT(accesses(),
                ElementsAre(R32("PWT_R1", v | 2), R32("PWT_R1", v | 2), R32("PWT_R1", v | 2),
                            R32("PWT_R1", v | 2), W32("PWT_R1", v), R32("PWT_R2"), R32("PWT_R1", v),
                            R32("PWT_R1", v), W32("PWT_R1", v | 2),
                            // main stops the PWT.
                            R32("PWT_R1", v), W32("PWT_R1", v & ~0x80u)));
    EXPECT_EQ(negative_pulse(), 868);
}

TEST_F(PwtCaptureTest, OverflowsAreAcknowledgedAndNothingElseHappens) {
    run_main_to_the_wait();
    mark();
    // The 16-bit counter at 20 MHz passes 0xFFFF every 3.2768 ms: three times in 10 ms.
    board_.run_for(10 * kPicosPerMilli);
    const std::uint32_t v = kRunning;
    std::vector<Expected> expected;
    for (int i = 0; i < 3; ++i) {
        for (const Expected& e :
             {R32("PWT_R1", v | 1), R32("PWT_R1", v | 1), W32("PWT_R1", v), R32("PWT_R1", v)})
            expected.push_back(e);
    }
    EXPECT_THAT(accesses(), ElementsAreArray(expected));
    EXPECT_EQ(negative_pulse(), 0);
}

TEST_F(PwtCaptureTest, PulsesBeforeThePwtStartsAreNotMeasured) {
    board_.host().send("0");
    ASSERT_EQ(board_.run_to("PWT_Init").reason, StopReason::Address);
    ASSERT_FALSE(board_.host().busy()) << "the character is over before PWT_Init";
    run_to_access(stops_pwt_init);
    mark();
    board_.run_for(kPicosPerMilli);
    EXPECT_THAT(accesses(), IsEmpty());
    EXPECT_EQ(negative_pulse(), 0);
    EXPECT_FALSE(pwt_state().ready);

    board_.host().send("0");
    ASSERT_EQ(board_.run_to("UART_Init", kPicosPerMilli).reason, StopReason::Address);
    EXPECT_EQ(negative_pulse(), 868);
}

struct HandlerCase {
    const char* name;
    bool overflow;
    bool ready;
    std::uint16_t npw;
    std::uint16_t before;  // negative_pulse on entry
    std::uint16_t after;
    std::vector<Expected> accesses;
};
void PrintTo(const HandlerCase& c, std::ostream* os) {
    *os << c.name;
}

// The positive width in the upper half of PWT_R1 goes back unchanged in every write.
constexpr std::uint32_t kV = 0x5A5A0000 | kRunning;

class PwtHandlerTest : public PwtCaptureTest, public ::testing::WithParamInterface<HandlerCase> {};

// The model is put into the state directly; the test calls the handler itself, with the PWT's
// interrupt switched off at the NVIC so that the flags left set do not enter it as well.
TEST_P(PwtHandlerTest, AcknowledgesByExclusiveOrAndStoresTheLowWidth) {
    const HandlerCase& c = GetParam();
    run_main_to_the_wait();
    board_.machine().exceptions().disable_irqs(1u << kPwtIrq);
    PwtState s = pwt_state();
    s.overflow = c.overflow;
    s.ready = c.ready;
    s.npw = c.npw;
    s.ppw = 0x5A5A;
    board_.pwt().restore_state(s);
    harness_.write<std::uint16_t>("negative_pulse", c.before);
    mark();
    call("PWT_IRQHandler");
    const std::vector<Access> a = accesses();
    EXPECT_THAT(a, ElementsAreArray(c.accesses));
    EXPECT_EQ(negative_pulse(), c.after);
    EXPECT_FALSE(pwt_state().overflow);
    EXPECT_FALSE(pwt_state().ready);  // writing 1 to a clear flag leaves it clear
    for (const Access& r2 : a) {
        if (r2.reg == "PWT_R2") {
            EXPECT_NE(r2.value >> 16, 0u) << "the counter runs in the upper half";
            EXPECT_EQ(r2.value & 0xFFFF, c.after);
        }
    }
}

// Step 1's overflow check (and acknowledgement), then step 2 finding PWTRDY: the ready
// acknowledgement, the count, the ready acknowledgement again.
std::vector<Expected> with_ready_branch(std::vector<Expected> step1) {
    for (const Expected& e :
         {R32("PWT_R1", kV | 2), R32("PWT_R1", kV | 2), R32("PWT_R1", kV | 2), W32("PWT_R1", kV),
          R32("PWT_R2"), R32("PWT_R1", kV), R32("PWT_R1", kV), W32("PWT_R1", kV | 2)})
        step1.push_back(e);
    return step1;
}

INSTANTIATE_TEST_SUITE_P(
    Flags, PwtHandlerTest,
    ::testing::Values(
        HandlerCase{
            "OverflowAlone",
            true,
            false,
            868,
            1234,
            1234,
            {R32("PWT_R1", kV | 1), R32("PWT_R1", kV | 1), W32("PWT_R1", kV), R32("PWT_R1", kV)}},
        HandlerCase{"ReadyAlone", false, true, 868, 0, 868,
                    with_ready_branch({R32("PWT_R1", kV | 2)})},
        HandlerCase{"Both", true, true, 10417, 0, 10417,
                    with_ready_branch({R32("PWT_R1", kV | 3), R32("PWT_R1", kV | 3),
                                       W32("PWT_R1", kV | 2)})},
        HandlerCase{
            "Neither", false, false, 868, 1234, 1234, {R32("PWT_R1", kV), R32("PWT_R1", kV)}},
        HandlerCase{"CountZeroOverAnEarlierCount", false, true, 0, 1234, 0,
                    with_ready_branch({R32("PWT_R1", kV | 2)})},
        HandlerCase{"FullCount", false, true, 0xFFFF, 0, 0xFFFF,
                    with_ready_branch({R32("PWT_R1", kV | 2)})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::test
