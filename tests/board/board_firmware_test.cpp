// The board running the real firmware: the watchdog's whole-board reset, what the board
// reports about faults, handlers and the image, a locked-up core with the line going on, and
// snapshots of the whole board.

#include <gtest/gtest.h>

#include "board/board_diagnostics.h"
#include "board/board_fixture.h"
#include "cli/autobaud_probe.h"

namespace vboard::test {
namespace {

constexpr std::uint32_t kWdogCnt = offset_in(Wdog::kRegisters, "CNT");
constexpr std::uint64_t kResetCoreHz = Ics::kInternalReferenceHz * Ics::kFllFactor / 2;

class BoardRun : public FirmwareTest {
  protected:
    // The host sends the detection character at 10 ms.
    void detect() {
        board_.host().wait(ms(10));
        board_.host().send("0");
    }

    const CodeWatches::Runner run_board_ = [this](const RunLimits& l) { return board_.run(l); };
};

// With SystemInit skipped the watchdog keeps its reset set-up (1 kHz, 1024 counts) and resets
// the whole chip 1.024 s after reset; the board starts again from the vector table with every
// model in its reset state, and the firmware then detects the host's rate as usual.
TEST_F(BoardRun, WatchdogTimeoutResetsTheWholeBoard) {
    ASSERT_EQ(board_.run_to("SystemInit", ms(1)).reason, StopReason::Address);
    harness_.set_reg(15, harness_.reg(14));  // return at once
    ASSERT_EQ(board_.run_to("main", ms(10)).reason, StopReason::Address);
    EXPECT_EQ(board_.machine().core_hz(), kResetCoreHz);
    board_.sim().write(kSimScgc, 4, board_.sim().read(kSimScgc, 4).value() | Sim::kScgcUart2);
    board_.uart2().write(uart_reg::kBDL, 1, 11);

    const RunResult r = board_.run_to("Reset_Handler", 2 * kPicosPerSecond);
    ASSERT_EQ(r.reason, StopReason::Address) << r.message;
    EXPECT_GE(r.at, ms(1024));
    EXPECT_LT(r.at, ms(1024) + us(1));
    EXPECT_TRUE(has_diagnostic(board_, "watchdog reset: time-out after 1024 counts"));
    EXPECT_EQ(board_.sim().read(kSimScgc, 4).value(), Sim::kScgcReset);
    EXPECT_EQ(board_.uart2().sbr(), 4u);
    EXPECT_EQ(board_.machine().core_hz(), kResetCoreHz);
    EXPECT_EQ(board_.machine().cpu().regs().r[13], 0x1FFFF418u);

    board_.host().wait(ms(10));
    board_.host().send("0");
    board_.run_for(ms(50));
    EXPECT_NE(board_.host().received_bytes().find("ORVEL-DK42 \n"), std::string::npos);
    EXPECT_EQ(board_.uart2().sbr(), 11u);
}

// A write of anything but the refresh or unlock words to WDOG_CNT resets the chip before the
// core executes another instruction.
TEST_F(BoardRun, WatchdogCounterWriteResetsAtOnce) {
    ASSERT_EQ(board_.run_to("main", ms(10)).reason, StopReason::Address);
    const Picos written = board_.machine().now();
    board_.wdog().write(kWdogCnt, 2, 0x3412);
    const RunResult r = board_.run_to("SystemInit", ms(1));
    ASSERT_EQ(r.reason, StopReason::Address);
    EXPECT_LT(r.at - written, us(1));
    EXPECT_TRUE(has_diagnostic(board_, "watchdog reset: write of 0x1234 to WDOG_CNT"));
    EXPECT_EQ(board_.machine().cpu().regs().ipsr, 0u);
}

TEST_F(BoardRun, NamesTheDefaultHandlerAnInterruptEndsIn) {
    ASSERT_EQ(board_.run_to("main", ms(10)).reason, StopReason::Address);
    board_.machine().exceptions().enable_irqs(1u << 24);
    harness_.pend_irq(24);
    board_.run_for(ms(100));
    board_.run_for(ms(100));
    std::vector<std::string> stuck;
    for (const Diagnostic& d : board_.diagnostics().all()) {
        if (d.text.starts_with("core stuck"))
            stuck.push_back(d.text);
    }
    EXPECT_EQ(stuck, std::vector<std::string>{"core stuck in Default_Handler (device interrupt "
                                              "24, KBI0)"});
}

// A core exception that ends in the shared default handler is named; one in a handler of
// its own needs no more.
TEST_F(BoardRun, NamesTheCoreExceptionInTheDefaultHandler) {
    const Machine& m = board_.machine();
    const std::uint32_t shared = m.symbol_address("Default_Handler");
    EXPECT_EQ(stuck_loop_place(m, shared, kExcSvc), "in Default_Handler (SVCall)");
    EXPECT_EQ(stuck_loop_place(m, shared, kExcPendSv), "in Default_Handler (PendSV)");
    EXPECT_EQ(stuck_loop_place(m, m.symbol_address("SVC_Handler"), kExcSvc), "in SVC_Handler");
    EXPECT_EQ(stuck_loop_place(m, 0x1FFFF100, kExcSvc), "in the handler at 0x1ffff100 (SVCall)");
}

// UART0's clock is off: the driver's first read of UART0_S1 is refused and ends in HardFault.
TEST_F(BoardRun, AFaultNamesItsCauseAndTheHandlerTheCoreIsIn) {
    ASSERT_EQ(board_.run_to("main", ms(10)).reason, StopReason::Address);
    const CallResult call =
        harness_.call("UART_SendData", {board_.chip().site_of(board_.uart(0)).base, 'x'}, ms(10));
    EXPECT_FALSE(call.returned());
    EXPECT_TRUE(has_diagnostic(board_, "read of UART0+0x4 with its clock gate off"));
    const auto& all = board_.diagnostics().all();
    const auto fault = std::find_if(all.begin(), all.end(), [](const Diagnostic& d) {
        return d.text.starts_with("HardFault: ");
    });
    ASSERT_NE(fault, all.end());
    EXPECT_NE(fault->text.find("(in UART_SendData+0x"), std::string::npos) << fault->text;
    EXPECT_TRUE(fault->text.ends_with("; core now in HardFault_Handler")) << fault->text;
    board_.run_for(ms(1));
    EXPECT_TRUE(has_diagnostic(board_, "core stuck in HardFault_Handler"));
}

// A core that locks up while UART2 is sending: the characters already handed to the UART
// still reach the host, and the run goes on to its limit.
TEST_F(BoardRun, ALockedUpCoreLeavesTheLineRunning) {
    detect();
    board_.run_until(us(10500));
    const std::size_t before = board_.host().received().size();
    ASSERT_EQ(board_.uart2().status1() & uart_bits::kS1Tc, 0);  // sending
    harness_.set_reg(13, 0x1FFFE000);  // below SRAM: the HardFault entry cannot stack
    harness_.set_reg(15, 0x30000001);  // and nothing can be fetched here
    const RunResult r = board_.run_until(ms(20));
    EXPECT_EQ(r.reason, StopReason::Lockup);
    EXPECT_EQ(r.at, board_.machine().now());
    EXPECT_GE(r.at, ms(20));
    const std::size_t after = board_.host().received().size();
    EXPECT_GE(after, before + 1);
    EXPECT_LE(after, before + 2);
}

// The probe reads what detection handed to UART_Init (a "0" at 115200 Bd: a low run of 868
// counts at 20 MHz, 100000000 / 868 Bd) without changing the run: the same bytes reach the
// host, with the same register accesses, as on a board run without it.
TEST_F(BoardRun, AutobaudProbeReadsTheRatePassedToUartInitWithoutChangingTheRun) {
    detect();
    AutobaudProbe probe(board_);
    const RunResult r = probe.run(ms(100), run_board_);
    EXPECT_EQ(r.reason, StopReason::TimeReached) << r.message;
    EXPECT_EQ(r.at, board_.machine().now());
    EXPECT_EQ(probe.findings().pulse_count, std::optional<std::uint16_t>(868));
    EXPECT_EQ(probe.findings().baud_rate, std::optional<std::uint32_t>(100'000'000 / 868));

    Board plain({115200, 0});
    plain.load(firmware_path());
    plain.host().wait(ms(10));
    plain.host().send("0");
    plain.run_until(ms(100));
    EXPECT_FALSE(board_.host().received_bytes().empty());
    EXPECT_EQ(board_.host().received_bytes(), plain.host().received_bytes());
    EXPECT_EQ(board_.machine().access_log().total(), plain.machine().access_log().total());
}

// A session loop runs the probe slice by slice: a slice after the one in which main called
// UART_Init keeps the count of that call, even when negative_pulse changes later (a debugger
// writing it).
TEST_F(BoardRun, AutobaudProbeKeepsTheCountOfTheCallOverLaterSlices) {
    detect();
    AutobaudProbe probe(board_);
    EXPECT_EQ(probe.run(ms(20), run_board_).reason, StopReason::TimeReached);
    ASSERT_EQ(probe.findings().pulse_count, std::optional<std::uint16_t>(868));
    board_.machine().write16(board_.machine().symbol_address("negative_pulse"), 5);
    EXPECT_EQ(probe.run(ms(40), run_board_).reason, StopReason::TimeReached);
    EXPECT_EQ(probe.findings().pulse_count, std::optional<std::uint16_t>(868));
}

// Without a character main never calls UART_Init: no rate, and negative_pulse as the run
// leaves it.
TEST_F(BoardRun, AutobaudProbeWithoutACharacterFindsNoRate) {
    AutobaudProbe probe(board_);
    EXPECT_EQ(probe.run(ms(50), run_board_).reason, StopReason::TimeReached);
    EXPECT_EQ(probe.findings().pulse_count, std::optional<std::uint16_t>(0));
    EXPECT_FALSE(probe.findings().baud_rate.has_value());
}

TEST_F(BoardRun, RestoredSnapshotReplaysTheSameRun) {
    detect();
    board_.host().wait(ms(20));
    board_.host().send("snapshot");
    board_.run_until(ms(12));
    const MachineSnapshot snapshot = board_.save();
    LineRecorder ptc0(board_.pin(Port::C, 0));

    board_.run_until(ms(600));
    const std::string first = board_.host().received_bytes();
    const auto first_toggles = ptc0.edges;
    const std::size_t first_diagnostics = board_.diagnostics().all().size();

    board_.restore(snapshot);
    ptc0.edges.clear();
    board_.run_until(ms(600));
    EXPECT_EQ(board_.host().received_bytes(), first);
    EXPECT_EQ(ptc0.edges, first_toggles);
    EXPECT_EQ(board_.diagnostics().all().size(), first_diagnostics);
    EXPECT_NE(first.find("snapshot"), std::string::npos);
}

TEST_F(BoardRun, TheFirmwaresFlashConfigurationLeavesTheChipOpen) {
    for (const Diagnostic& d : board_.diagnostics().all())
        EXPECT_FALSE(d.text.starts_with("flash configuration")) << d.text;
}

struct FsecCase {
    const char* name;
    std::uint8_t fsec;
    std::vector<std::string> findings;  // the start of each
};

void PrintTo(const FsecCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashSecurity : public FirmwareTest, public ::testing::WithParamInterface<FsecCase> {};

TEST_P(FlashSecurity, FindingsOfTheSecurityByte) {
    const FsecCase& c = GetParam();
    board_.machine().memory().flash_data()[0x40F] = c.fsec;
    const std::vector<std::string> findings = flash_configuration_findings(board_.machine());
    ASSERT_EQ(findings.size(), c.findings.size());
    for (std::size_t i = 0; i < findings.size(); ++i)
        EXPECT_TRUE(findings[i].starts_with(c.findings[i])) << findings[i];
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlashSecurity,
    ::testing::Values(
        FsecCase{"unsecured", 0xFE, {}}, FsecCase{"unsecured_sec_10_only", 0x02, {}},
        FsecCase{"erased",
                 0xFF,
                 {"flash configuration: the image would secure the chip: FSEC at 0x40F is 0xFF "
                  "(SEC 0b11; 0b10 leaves it unsecured)"}},
        FsecCase{"secured_sec_00", 0xFC, {"flash configuration: the image would secure the chip"}},
        FsecCase{"secured_for_good",
                 0xEC,
                 {"flash configuration: the image would secure the chip: FSEC at 0x40F is 0xEC "
                  "(SEC 0b00; 0b10 leaves it unsecured), and MEEN 0b10 disables mass erase"}},
        FsecCase{
            "mass_erase_disabled", 0xEE, {"flash configuration: the image disables mass erase"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::test
