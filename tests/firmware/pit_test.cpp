// The periodic-timer flag service and the two PIT channel handlers, in a set-up that arms the
// PIT as a build using them would (the firmware itself never opens the PIT's clock gate).
#include "firmware_board.h"

#include <fmt/format.h>

namespace vboard::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Field;
using ::testing::HasSubstr;

constexpr std::uint32_t kScgcPit = 0x02;
constexpr std::uint32_t kPitMcr = 0x000;
// A channel's register: LDVAL 0x0, TCTRL 0x8, TFLG 0xC of the record at 0x100 + 0x10 x n.
constexpr std::uint32_t kLdval = 0x0;
constexpr std::uint32_t kTctrl = 0x8;
constexpr std::uint32_t kTflg = 0xC;
constexpr std::uint32_t channel(unsigned n, std::uint32_t reg) {
    return 0x100 + 0x10 * n + reg;
}
constexpr std::uint32_t kTen = 0x01;
constexpr std::uint32_t kTie = 0x02;
constexpr unsigned kPitCh1Irq = 23;
constexpr std::uint32_t kBusCountsPerMs = 20'000;  // PIT counts the 20 MHz bus clock

class PitTest : public FirmwareTest {
  protected:
    // main has set PTC0 to PTC3 up as outputs driven low; the PIT is left as reset leaves it.
    PitTest() { EXPECT_EQ(board_.run_to("PWT_Init").reason, StopReason::Address); }

    void open_pit_gate() {
        board_.sim().write(kSimScgc, 4, *board_.sim().read(kSimScgc, 4) | kScgcPit);
        board_.pit().write(kPitMcr, 4, 0);  // module on
    }

    // Both channels run one short period, so that both flags are set, and stop again: the
    // flags stay set until they are cleared.
    void raise_both_flags() {
        open_pit_gate();
        for (unsigned n = 0; n < 2; ++n) {
            board_.pit().write(channel(n, kLdval), 4, 99);  // 5 us
            board_.pit().write(channel(n, kTctrl), 4, kTen);
        }
        call("delay_ms_s", {1});
        for (unsigned n = 0; n < 2; ++n) {
            board_.pit().write(channel(n, kTctrl), 4, 0);
            ASSERT_EQ(flag(n), 1u);
        }
    }

    std::uint32_t flag(unsigned n) { return *board_.pit().read(channel(n, kTflg), 4); }
    bool ptc(unsigned bit) { return board_.pin(Port::C, bit).level(); }
};

struct ClearCase {
    const char* name;
    unsigned channel;
    bool flag_set;
};

std::ostream& operator<<(std::ostream& os, const ClearCase& c) {
    return os << c.name;
}

class PitClearFlag : public PitTest, public ::testing::WithParamInterface<ClearCase> {};

// One read and one write of the channel's TFLG with TIF set, set or not before; the other
// channel's flag stays set.
TEST_P(PitClearFlag, OneReadModifyWriteOfTheChannelsFlag) {
    const ClearCase& c = GetParam();
    raise_both_flags();
    if (!c.flag_set) {
        board_.pit().write(channel(c.channel, kTflg), 4, 1);
    }
    mark();

    call("PIT_ClearFlag", {c.channel});

    const std::string reg = fmt::format("PIT_TFLG{}", c.channel);
    EXPECT_THAT(accesses(), ElementsAre(R32(reg, c.flag_set ? 1 : 0), W32(reg, 1)));
    EXPECT_EQ(flag(c.channel), 0u);
    EXPECT_EQ(flag(1 - c.channel), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    , PitClearFlag,
    ::testing::Values(ClearCase{"Channel1Set", 1, true}, ClearCase{"Channel1Clear", 1, false},
                      ClearCase{"Channel0Set", 0, true}, ClearCase{"Channel0Clear", 0, false}),
    [](const ::testing::TestParamInfo<ClearCase>& info) { return std::string(info.param.name); });

// The flag first, then PTC1 toggled by the read-modify-writes of GPIOA's toggle register.
TEST_F(PitTest, Channel1HandlerAcknowledgesThenTogglesPtc1) {
    raise_both_flags();
    mark();
    call("PIT_CH1_IRQHandler");
    EXPECT_THAT(accesses(), ElementsAre(R32("PIT_TFLG1", 1), W32("PIT_TFLG1", 1),
                                        R32("GPIOA_PTOR", 0), W32("GPIOA_PTOR", 0),
                                        R32("GPIOA_PTOR", 0), W32("GPIOA_PTOR", 0x00020000)));
    EXPECT_EQ(flag(1), 0u);
    EXPECT_EQ(flag(0), 1u);
    EXPECT_TRUE(ptc(1));
    EXPECT_FALSE(ptc(0));
    EXPECT_FALSE(ptc(2));
    EXPECT_FALSE(ptc(3));

    call("PIT_CH1_IRQHandler");
    EXPECT_FALSE(ptc(1));
}

TEST_F(PitTest, Channel0HandlerOnlyAcknowledges) {
    raise_both_flags();
    mark();
    call("PIT_CH0_IRQHandler");
    EXPECT_THAT(accesses(), ElementsAre(R32("PIT_TFLG0", 1), W32("PIT_TFLG0", 1)));
    EXPECT_EQ(flag(0), 0u);
    EXPECT_EQ(flag(1), 1u);
    for (unsigned bit = 0; bit < 4; ++bit) {
        EXPECT_FALSE(ptc(bit)) << "PTC" << bit;
    }
}

// Armed with its interrupt, channel 1 runs its handler once per period, each time ending the
// request, while main's thread waits in a delay: PTC1 toggles every millisecond.
TEST_F(PitTest, ArmedChannel1TogglesPtc1EveryPeriod) {
    open_pit_gate();
    board_.pit().write(channel(1, kLdval), 4, kBusCountsPerMs - 1);
    board_.pit().write(channel(1, kTctrl), 4, kTen | kTie);
    board_.machine().exceptions().enable_irqs(1u << kPitCh1Irq);
    const Picos armed = board_.machine().now();
    mark();

    call("delay_ms", {10});

    const std::vector<Access> log = accesses({"PIT_", "GPIOA_"});
    std::vector<Expected> expected;
    for (int k = 0; k < 10; ++k) {
        expected.insert(expected.end(), {R32("PIT_TFLG1", 1), W32("PIT_TFLG1", 1),
                                         R32("GPIOA_PTOR", 0), W32("GPIOA_PTOR", 0),
                                         R32("GPIOA_PTOR", 0), W32("GPIOA_PTOR", 0x00020000)});
    }
    ASSERT_THAT(log, ElementsAreArray(expected));
    for (std::size_t k = 0; k < 10; ++k) {
        // Exception entry and the call of PIT_ClearFlag: well under a microsecond.
        const Picos period_end = armed + static_cast<Picos>(k + 1) * kPicosPerMilli;
        EXPECT_GE(log[6 * k].at, period_end) << "period " << k + 1;
        EXPECT_LT(log[6 * k].at, period_end + kPicosPerMicro) << "period " << k + 1;
    }
    EXPECT_FALSE(ptc(1));  // ten toggles
    EXPECT_EQ(board_.machine().cpu().regs().ipsr, 0u);
}

// The chip refuses PIT accesses while SIM_SCGC_PIT is 0, as the firmware leaves it: the
// handlers are for a build that opens the gate and arms the PIT.
TEST_F(PitTest, ClosedClockGateRefusesTheAccess) {
    EXPECT_EQ(*board_.sim().read(kSimScgc, 4) & kScgcPit, 0u);
    const CallResult r = harness_.call("PIT_ClearFlag", {1});
    EXPECT_FALSE(r.returned());
    EXPECT_EQ(harness_.reg(15), board_.machine().symbol_address("HardFault_Handler"));
    EXPECT_THAT(
        board_.diagnostics().all(),
        Contains(Field(&Diagnostic::text, HasSubstr("read of PIT+0x11C with its clock gate off"))));
}

// A whole run, detection, greeting and heartbeat included, never touches the PIT.
TEST(PitInTheFirmware, NothingArmsThePit) {
    Board board;
    board.load(firmware_image_path());
    board.host().wait(10 * kPicosPerMilli);
    board.host().send("0");
    board.run_for(1200 * kPicosPerMilli);
    ASSERT_THAT(board.host().received_bytes(), HasSubstr("ORVEL-DK42 \n"));
    const PeripheralSite& pit = board.chip().site_of(board.pit());
    for (const AccessRecord& r : board.machine().access_log().records()) {
        EXPECT_FALSE(r.address >= pit.base && r.address < pit.base + pit.size) << format_access(r);
    }
    EXPECT_EQ(*board.sim().read(kSimScgc, 4) & kScgcPit, 0u);
    EXPECT_EQ(board.machine().exceptions().enabled_irqs() & (3u << 22), 0u);
}

}  // namespace
}  // namespace vboard::test
