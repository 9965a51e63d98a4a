// The board running the real firmware: the watchdog's whole-board reset, what the board
// reports about faults, handlers and the image, a locked-up core with the line going on, and
// snapshots of the whole board.

#include <gtest/gtest.h>

#include "board/board_diagnostics.h"
#include "board/board_fixture.h"

namespace vboard::test {
namespace {

constexpr std::uint32_t kSimScgc = 0x14;
constexpr std::uint32_t kWdogCnt = 0x02;
constexpr std::uint64_t kResetCoreHz = Ics::kInternalReferenceHz * Ics::kFllFactor / 2;

class BoardRun : public FirmwareBoard {
  protected:
    // The host sends the detection character at 10 ms.
    void detect() {
        board.host().wait(10 * kMs);
        board.host().send("0");
    }
};

// With SystemInit skipped the watchdog keeps its reset set-up (1 kHz, 1024 counts) and resets
// the whole chip 1.024 s after reset; the board starts again from the vector table with every
// model in its reset state, and the firmware then detects the host's rate as usual.
TEST_F(BoardRun, WatchdogTimeoutResetsTheWholeBoard) {
    ASSERT_EQ(board.run_to("SystemInit", 1 * kMs).reason, StopReason::Address);
    harness.set_reg(15, harness.reg(14));  // return at once
    ASSERT_EQ(board.run_to("main", 10 * kMs).reason, StopReason::Address);
    EXPECT_EQ(board.machine().core_hz(), kResetCoreHz);
    board.sim().write(kSimScgc, 4, board.sim().read(kSimScgc, 4).value() | Sim::kScgcUart2);
    board.uart2().write(uart_reg::kBDL, 1, 11);

    const RunResult r = board.run_to("Reset_Handler", 2 * kPicosPerSecond);
    ASSERT_EQ(r.reason, StopReason::Address) << r.message;
    EXPECT_GE(r.at, 1024 * kMs);
    EXPECT_LT(r.at, 1024 * kMs + 1 * kUs);
    EXPECT_TRUE(has_diagnostic(board, "watchdog reset: time-out after 1024 counts"));
    EXPECT_EQ(board.sim().read(kSimScgc, 4).value(), Sim::kScgcReset);
    EXPECT_EQ(board.uart2().sbr(), 4u);
    EXPECT_EQ(board.machine().core_hz(), kResetCoreHz);
    EXPECT_EQ(board.machine().cpu().regs().r[13], 0x1FFFF418u);

    board.host().wait(10 * kMs);
    board.host().send("0");
    board.run_for(50 * kMs);
    EXPECT_NE(board.host().received_bytes().find("ORVEL-DK42 \n"), std::string::npos);
    EXPECT_EQ(board.uart2().sbr(), 11u);
}

// A write of anything but the refresh or unlock words to WDOG_CNT resets the chip before the
// core executes another instruction.
TEST_F(BoardRun, WatchdogCounterWriteResetsAtOnce) {
    ASSERT_EQ(board.run_to("main", 10 * kMs).reason, StopReason::Address);
    const Picos written = board.machine().now();
    board.wdog().write(kWdogCnt, 2, 0x3412);
    const RunResult r = board.run_to("SystemInit", 1 * kMs);
    ASSERT_EQ(r.reason, StopReason::Address);
    EXPECT_LT(r.at - written, 1 * kUs);
    EXPECT_TRUE(has_diagnostic(board, "watchdog reset: write of 0x1234 to WDOG_CNT"));
    EXPECT_EQ(board.machine().cpu().regs().ipsr, 0u);
}

TEST_F(BoardRun, NamesTheDefaultHandlerAnInterruptEndsIn) {
    ASSERT_EQ(board.run_to("main", 10 * kMs).reason, StopReason::Address);
    board.machine().exceptions().enable_irqs(1u << 24);
    harness.pend_irq(24);
    board.run_for(100 * kMs);
    board.run_for(100 * kMs);
    std::vector<std::string> stuck;
    for (const Diagnostic& d : board.diagnostics().all()) {
        if (d.text.starts_with("core stuck"))
            stuck.push_back(d.text);
    }
    EXPECT_EQ(stuck, std::vector<std::string>{"core stuck in Default_Handler (device interrupt "
                                              "24, KBI0)"});
}

// UART0's clock is off: the driver's first read of UART0_S1 is refused and ends in HardFault.
TEST_F(BoardRun, AFaultNamesItsCauseAndTheHandlerTheCoreIsIn) {
    ASSERT_EQ(board.run_to("main", 10 * kMs).reason, StopReason::Address);
    const CallResult call = harness.call("UART_SendData", {kUart0.base, 'x'}, 10 * kMs);
    EXPECT_FALSE(call.returned());
    EXPECT_TRUE(has_diagnostic(board, "read of UART0+0x4 with its clock gate off"));
    const auto& all = board.diagnostics().all();
    const auto fault = std::find_if(all.begin(), all.end(), [](const Diagnostic& d) {
        return d.text.starts_with("HardFault: ");
    });
    ASSERT_NE(fault, all.end());
    EXPECT_NE(fault->text.find("(in UART_SendData+0x"), std::string::npos) << fault->text;
    EXPECT_TRUE(fault->text.ends_with("; core now in HardFault_Handler")) << fault->text;
    board.run_for(1 * kMs);
    EXPECT_TRUE(has_diagnostic(board, "core stuck in HardFault_Handler"));
}

// A core that locks up while UART2 is sending: the characters already handed to the UART
// still reach the host, and the run goes on to its limit.
TEST_F(BoardRun, ALockedUpCoreLeavesTheLineRunning) {
    detect();
    board.run_until(10500 * kUs);
    const std::size_t before = board.host().received().size();
    ASSERT_EQ(board.uart2().status1() & uart_bits::kS1Tc, 0);  // sending
    harness.set_reg(13, 0x1FFFE000);  // below SRAM: the HardFault entry cannot stack
    harness.set_reg(15, 0x30000001);  // and nothing can be fetched here
    const RunResult r = board.run_until(20 * kMs);
    EXPECT_EQ(r.reason, StopReason::Lockup);
    EXPECT_EQ(r.at, board.machine().now());
    EXPECT_GE(r.at, 20 * kMs);
    const std::size_t after = board.host().received().size();
    EXPECT_GE(after, before + 1);
    EXPECT_LE(after, before + 2);
}

TEST_F(BoardRun, RestoredSnapshotReplaysTheSameRun) {
    detect();
    board.host().wait(20 * kMs);
    board.host().send("snapshot");
    board.run_until(12 * kMs);
    const MachineSnapshot snapshot = board.save();
    ChangeRecorder ptc0(board.pin(Port::C, 0));

    board.run_until(600 * kMs);
    const std::string first = board.host().received_bytes();
    const auto first_toggles = ptc0.changes;
    const std::size_t first_diagnostics = board.diagnostics().all().size();

    board.restore(snapshot);
    ptc0.changes.clear();
    board.run_until(600 * kMs);
    EXPECT_EQ(board.host().received_bytes(), first);
    EXPECT_EQ(ptc0.changes, first_toggles);
    EXPECT_EQ(board.diagnostics().all().size(), first_diagnostics);
    EXPECT_NE(first.find("snapshot"), std::string::npos);
}

TEST_F(BoardRun, TheFirmwaresFlashConfigurationLeavesTheChipOpen) {
    for (const Diagnostic& d : board.diagnostics().all())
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

class FlashSecurity : public FirmwareBoard, public ::testing::WithParamInterface<FsecCase> {};

TEST_P(FlashSecurity, FindingsOfTheSecurityByte) {
    const FsecCase& c = GetParam();
    board.machine().memory().flash_data()[0x40F] = c.fsec;
    const std::vector<std::string> findings = flash_configuration_findings(board.machine());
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
