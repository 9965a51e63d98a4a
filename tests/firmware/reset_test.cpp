// From reset to main: RAM as main finds it, the order of the start-up steps, and where every
// exception without a handler of the program's own ends.
#include "firmware_board.h"

#include <set>

namespace vboard::test {
namespace {

using ::testing::Contains;
using ::testing::Field;
using ::testing::HasSubstr;

constexpr std::uint32_t kRamStart = 0x1FFFF000;
constexpr std::uint32_t kRamEnd = 0x20003000;
constexpr std::uint32_t kVariablesEnd = 0x1FFFF00C;  // SystemCoreClock .. negative_pulse
constexpr std::uint32_t kStackBottom = 0x1FFFF018;
constexpr std::uint32_t kInitialSp = 0x1FFFF418;

// A RAM byte before the start-up has run: never 0.
std::uint8_t garbage(std::uint32_t address) {
    return static_cast<std::uint8_t>(0x80 | ((address * 37) & 0x7F));
}

class ResetTest : public FirmwareTest {
  protected:
    // Fills all of RAM with garbage, resets the chip and watches every access to RAM below the
    // stack top from then on.
    void reset_with_garbage_in_ram() {
        std::vector<std::uint8_t> bytes(kRamEnd - kRamStart);
        for (std::uint32_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = garbage(kRamStart + i);
        }
        board_.machine().write_bytes(kRamStart, bytes);
        board_.reset();
        board_.machine().access_log().watch(kRamStart, kInitialSp - kRamStart, "RAM");
    }

    std::vector<AccessRecord> records_since(std::size_t first) {
        const auto& all = board_.machine().access_log().records();
        return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
    }
    std::size_t log_size() { return board_.machine().access_log().records().size(); }

    bool ram_holds_garbage(std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t a = from; a < to; ++a) {
            if (board_.machine().read8(a) != garbage(a)) {
                return false;
            }
        }
        return true;
    }
};

TEST_F(ResetTest, MainFindsTheVariablesAtTheirInitialValuesAndTheStackZero) {
    reset_with_garbage_in_ram();
    run_to_main();
    EXPECT_EQ(harness_.read<std::uint32_t>("SystemCoreClock"), 40'000'000u);
    EXPECT_EQ(harness_.read<std::uint32_t>("SystemBusClock"), 20'000'000u);
    EXPECT_EQ(harness_.read<std::uint8_t>("times"), 0);
    EXPECT_EQ(harness_.read<std::uint16_t>("negative_pulse"), 0);
    // The gap behind the variables and the whole stack, 0x1FFFF018 to 0x1FFFF417.
    for (std::uint32_t a = kVariablesEnd; a < kInitialSp; ++a) {
        ASSERT_EQ(board_.machine().read8(a), 0) << std::hex << a;
    }
    EXPECT_GE(kStackBottom, kVariablesEnd);
    EXPECT_TRUE(ram_holds_garbage(kInitialSp, kRamEnd)) << "RAM above the stack was written";
    EXPECT_EQ(harness_.reg(13), kInitialSp) << "main starts on an empty stack";
}

// SystemInit's register set-up is done, and no global touched, before the RAM initialisation
// begins; the hook between them returns at once.
TEST_F(ResetTest, SystemInitRunsFirstAndTouchesNoGlobal) {
    reset_with_garbage_in_ram();
    ASSERT_EQ(board_.run_to("init_data_bss").reason, StopReason::Address);
    const std::vector<Access> before = accesses();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.front(), W16("WDOG_TOVALH", 0xE803));
    EXPECT_EQ(before.back(), R8("ICS_S", 0x00));
    for (const AccessRecord& r : records_since(0)) {
        EXPECT_FALSE(r.watch && r.address < kStackBottom) << format_access(r);
    }
    EXPECT_TRUE(ram_holds_garbage(kRamStart, kStackBottom));

    mark();
    const std::uint64_t instructions = board_.machine().clock().instructions();
    call("init_data_bss");
    EXPECT_EQ(board_.machine().clock().instructions() - instructions, 1u);
    EXPECT_TRUE(accesses_and_watches().empty());
}

// The initial values are copied first, a word at a time, then everything behind them up to the
// stack top is cleared a word at a time; nothing is pushed or popped meanwhile.
TEST_F(ResetTest, RamCopiedThenClearedWithNothingOnTheStack) {
    reset_with_garbage_in_ram();
    ASSERT_EQ(board_.run_to("__main").reason, StopReason::Address);
    const std::size_t first = log_size();
    run_to_main();

    std::vector<std::pair<std::uint32_t, std::uint32_t>> copied;
    std::set<std::uint32_t> cleared;
    for (const AccessRecord& r : records_since(first)) {
        ASSERT_TRUE(r.watch && r.write && r.size == 4) << format_access(r);
        if (r.address < kVariablesEnd) {
            EXPECT_TRUE(cleared.empty()) << "copy after the clearing began: " << format_access(r);
            copied.emplace_back(r.address, r.value);
        } else {
            EXPECT_EQ(r.value, 0u) << format_access(r);
            EXPECT_TRUE(cleared.insert(r.address).second) << "cleared twice: " << format_access(r);
        }
    }
    EXPECT_THAT(copied, ::testing::UnorderedElementsAre(std::pair{kRamStart, 40'000'000u},
                                                        std::pair{kRamStart + 4, 20'000'000u},
                                                        std::pair{kRamStart + 8, 0u}));
    EXPECT_EQ(cleared.size(), (kInitialSp - kVariablesEnd) / 4);
    EXPECT_EQ(*cleared.begin(), kVariablesEnd);
    EXPECT_EQ(*cleared.rbegin(), kInitialSp - 4);
}

// An exception that stays in an endless loop: how it is raised, where it must end.
struct StuckCase {
    const char* name;
    const char* handler;
    unsigned exception;
    std::string diagnostic;
};

std::ostream& operator<<(std::ostream& os, const StuckCase& c) {
    return os << c.name;
}

class EndlessHandler : public FirmwareTest, public ::testing::WithParamInterface<StuckCase> {
  protected:
    static constexpr std::uint32_t kCodeInRam = 0x1FFFF800;  // above the stack
    static constexpr std::uint16_t kSvc = 0xDF00;            // svc #0
    static constexpr std::uint16_t kUdf = 0xDE00;            // udf #0: undefined

    // From main's first instruction: the exception is raised as the chip would raise it.
    void raise(unsigned exception) {
        Exceptions& e = board_.machine().exceptions();
        if (exception >= kExcIrq0) {
            e.enable_irqs(1u << (exception - kExcIrq0));
            e.set_pending(exception);
        } else if (exception == kExcSvc || exception == kExcHardFault) {
            board_.machine().write16(kCodeInRam, exception == kExcSvc ? kSvc : kUdf);
            harness_.set_reg(15, kCodeInRam | 1);
        } else {
            e.set_pending(exception);  // as ICSR's NMIPENDSET / PENDSVSET
        }
    }
};

TEST_P(EndlessHandler, CoreStaysInTheHandlersLoop) {
    const StuckCase& c = GetParam();
    run_to_main();
    raise(c.exception);
    board_.run_for(10 * kPicosPerMilli);
    const std::uint32_t loop = board_.machine().symbol_address(c.handler);
    EXPECT_EQ(harness_.reg(15), loop);
    EXPECT_EQ(board_.machine().cpu().regs().ipsr, c.exception);
    EXPECT_THAT(board_.diagnostics().all(), Contains(Field(&Diagnostic::text, c.diagnostic)));
    if (c.exception < kExcIrq0) {
        EXPECT_NE(loop, board_.machine().symbol_address("Default_Handler"));
    }

    board_.run_for(100 * kPicosPerMilli);
    EXPECT_EQ(harness_.reg(15), loop);
    EXPECT_EQ(board_.machine().cpu().regs().ipsr, c.exception);
}

INSTANTIATE_TEST_SUITE_P(
    , EndlessHandler,
    ::testing::Values(StuckCase{"Nmi", "NMI_Handler", kExcNmi, "core stuck in NMI_Handler"},
                      StuckCase{"HardFault", "HardFault_Handler", kExcHardFault,
                                "core stuck in HardFault_Handler"},
                      StuckCase{"SvCall", "SVC_Handler", kExcSvc, "core stuck in SVC_Handler"},
                      StuckCase{"PendSv", "PendSV_Handler", kExcPendSv,
                                "core stuck in PendSV_Handler"},
                      StuckCase{"Reserved16", "Default_Handler", kExcIrq0 + 0,
                                "core stuck in Default_Handler (device interrupt 0, Reserved16)"},
                      StuckCase{"Kbi0", "Default_Handler", kExcIrq0 + 24,
                                "core stuck in Default_Handler (device interrupt 24, KBI0)"},
                      StuckCase{"Reserved42", "Default_Handler", kExcIrq0 + 26,
                                "core stuck in Default_Handler (device interrupt 26, Reserved42)"},
                      StuckCase{"MscanTx", "Default_Handler", kExcIrq0 + 31,
                                "core stuck in Default_Handler (device interrupt 31, MSCAN_TX)"}),
    [](const ::testing::TestParamInfo<StuckCase>& info) { return std::string(info.param.name); });

// Slot 15 reaches the delay module's handler, which sets the flag and returns.
TEST_F(ResetTest, SysTickReachesTheDelayHandler) {
    run_to_main();
    // Raised at main's first register access, so that the run stops at the handler's entry.
    harness_.at_access(
        1, [this](const AccessRecord&) { board_.machine().exceptions().set_pending(kExcSysTick); });
    ASSERT_EQ(board_.run_to("SysTick_Handler", kPicosPerMilli).reason, StopReason::Address);
    EXPECT_EQ(board_.machine().cpu().regs().ipsr, kExcSysTick);
    board_.run_for(10 * kPicosPerMicro);
    EXPECT_EQ(board_.machine().cpu().regs().ipsr, 0u);
    EXPECT_EQ(harness_.read<std::uint8_t>("times"), 1);
}

}  // namespace
}  // namespace vboard::test
