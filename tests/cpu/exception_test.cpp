#include <array>
#include <string>

#include "assembler_fixture.h"

namespace vboard::test {
namespace {

constexpr std::uint16_t kBxLr = 0x4770;

// Handlers that append an id byte at r7 (r7 is not stacked, so it keeps counting).
std::vector<std::uint16_t> recording_handler(std::uint8_t id) {
    return {static_cast<std::uint16_t>(0x2000 | id), 0x7038, 0x3701, kBxLr};
}

struct FrameCase {
    const char* name;
    std::uint32_t sp;
    std::uint32_t frame;
    bool realigned;
};

class ExceptionFrameTest : public MachineTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ExceptionFrameTest, SvcStacksEightWordsAndReturns) {
    const FrameCase& c = GetParam();
    // handler: mov r4, sp; mov r5, lr; movs r0, #0; bx lr
    put(kHandlerA, {0x466C, 0x4675, 0x2000, kBxLr});
    set_vector(kExcSvc, kHandlerA);
    CpuRegisters& r = prepare({0xDF00, kEnd});  // svc #0; bkpt
    for (unsigned i = 0; i < 4; ++i) {
        r.r[i] = i + 1;
    }
    r.r[12] = 12;
    r.r[13] = c.sp;
    r.r[14] = 0x12345679;
    set_flags(r, "NzCV");
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.reg(4), c.frame);
    EXPECT_EQ(m.reg(5), kExcReturnThreadMain);
    const std::uint32_t expected[8] = {
        1, 2, 3, 4, 12, 0x12345679, kCodeBase + 2, 0xB1000000u | (c.realigned ? 0x200u : 0)};
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(m.read32(c.frame + 4 * i), expected[i]) << "word " << i;
    }
    EXPECT_EQ(m.reg(0), 1u);  // restored
    EXPECT_EQ(m.reg(13), c.sp);
    EXPECT_EQ(flags_of(m.registers()), "NzCV");
    EXPECT_EQ(m.registers().ipsr, 0u);
    // entry 15, handler 1+1+1+2, return 11, bkpt 1
    EXPECT_EQ(m.clock().cycles(), 32u);
}

INSTANTIATE_TEST_SUITE_P(
    Alignment, ExceptionFrameTest,
    ::testing::Values(FrameCase{"aligned", kStackTop, kStackTop - 32, false},
                      FrameCase{"realigned", kStackTop - 4, kStackTop - 40, true}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST_F(MachineTest, ExceptionFromProcessStackReturnsToIt) {
    put(kHandlerA, {0x466C, 0x4675, kBxLr});  // mov r4, sp; mov r5, lr; bx lr
    set_vector(kExcSvc, kHandlerA);
    CpuRegisters& r = prepare({0xDF00, 0xF3EF, 0x8608, kEnd});  // svc; mrs r6, msp; bkpt
    r.other_sp = kStackTop;                                     // MSP
    r.r[13] = kStackTop - 0x1000;                               // PSP
    r.spsel = true;
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.reg(5), kExcReturnThreadProcess);
    EXPECT_EQ(m.reg(4), kStackTop);  // the handler ran on the main stack
    EXPECT_EQ(m.read32(kStackTop - 0x1000 - 8), kCodeBase + 2);
    EXPECT_EQ(m.reg(13), kStackTop - 0x1000);
    EXPECT_EQ(m.reg(6), kStackTop);
    EXPECT_TRUE(m.registers().spsel);
}

TEST_F(MachineTest, InvalidExcReturnFaults) {
    put(kHandlerA, {0x2002, 0x4240, 0x4700});  // movs r0, #2; negs r0, r0 (0xFFFFFFFE); bx r0
    set_vector(kExcSvc, kHandlerA);
    put(kHandlerB, {0xBE01});
    set_vector(kExcHardFault, kHandlerB);
    prepare({0xDF00, kEnd});
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.pc(), kHandlerB);
    EXPECT_NE(m.diagnostics().all().back().text.find("invalid EXC_RETURN"), std::string::npos);
}

TEST_F(MachineTest, PendingInterruptsTailChainInPriorityOrder) {
    put(kHandlerA, recording_handler(10));
    put(kHandlerB, recording_handler(11));
    set_vector(kExcIrq0 + 0, kHandlerA);
    set_vector(kExcIrq0 + 1, kHandlerB);
    CpuRegisters& r = prepare({0xB662, kEnd});  // cpsie i; bkpt
    r.primask = true;
    r.r[7] = kDataBase;
    Exceptions& e = m.exceptions();
    e.set_priority_field(kExcIrq0 + 0, 0x80);
    e.set_priority_field(kExcIrq0 + 1, 0x40);
    e.enable_irqs(0x3);
    e.set_pending(kExcIrq0 + 0);
    e.set_pending(kExcIrq0 + 1);
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.read8(kDataBase), 11u);
    EXPECT_EQ(m.read8(kDataBase + 1), 10u);
    // cpsie 1, entry 15, handler 6, tail-chain 11, handler 6, return 11, bkpt 1
    EXPECT_EQ(m.clock().cycles(), 51u);
    EXPECT_EQ(m.reg(13), kStackTop);
}

// IRQ0 handlers that pend IRQ1 through ISPR: one records 10; the other, inside CPSID/CPSIE,
// records 10 before the CPSIE and 12 after it. IRQ1's handler records 11 and keeps its LR in r6.
const std::vector<std::uint16_t> kPendingHandler = {0x4903, 0x2002, 0x6008, 0x200A, 0x7038,
                                                    0x3701, kBxLr,  kNop,   0xE200, 0xE000};
const std::vector<std::uint16_t> kUnmaskingHandler = {0xB672, 0x4905, 0x2002, 0x6008, 0x200A,
                                                      0x7038, 0x3701, 0xB662, 0x200C, 0x7038,
                                                      0x3701, kBxLr,  0xE200, 0xE000};

struct PreemptCase {
    const char* name;
    const std::vector<std::uint16_t>* first_handler;
    std::uint8_t second_priority;
    std::array<std::uint8_t, 3> recorded;
};

class PreemptionTest : public MachineTest, public ::testing::WithParamInterface<PreemptCase> {};

// Only an interrupt more urgent than the running handler preempts it, when it is pended and
// when CPSIE unmasks it; a less urgent one waits for the return and is tail-chained.
TEST_P(PreemptionTest, OnlyAMoreUrgentInterruptPreempts) {
    const PreemptCase& c = GetParam();
    put(kHandlerA, *c.first_handler);
    put(kHandlerB, {0x4676, 0x200B, 0x7038, 0x3701, kBxLr});  // mov r6, lr; record 11
    set_vector(kExcIrq0 + 0, kHandlerA);
    set_vector(kExcIrq0 + 1, kHandlerB);
    CpuRegisters& r = prepare({kNop, kEnd});
    r.r[7] = kDataBase;
    Exceptions& e = m.exceptions();
    e.set_priority_field(kExcIrq0 + 0, 0x80);
    e.set_priority_field(kExcIrq0 + 1, c.second_priority);
    e.enable_irqs(0x3);
    e.set_pending(kExcIrq0 + 0);
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    for (unsigned k = 0; k < 3; ++k) {
        EXPECT_EQ(m.read8(kDataBase + k), c.recorded[k]) << k;
    }
    EXPECT_EQ(m.reg(6), c.second_priority < 0x80 ? kExcReturnHandler : kExcReturnThreadMain);
}

INSTANTIATE_TEST_SUITE_P(
    Priorities, PreemptionTest,
    ::testing::Values(
        PreemptCase{"more_urgent_nests", &kPendingHandler, 0x40, {11, 10, 0}},
        PreemptCase{"same_priority_waits", &kPendingHandler, 0x80, {10, 11, 0}},
        PreemptCase{"low_bits_do_not_count", &kPendingHandler, 0xBF, {10, 11, 0}},
        PreemptCase{"more_urgent_nests_at_cpsie", &kUnmaskingHandler, 0x40, {10, 11, 12}},
        PreemptCase{"same_priority_waits_past_cpsie", &kUnmaskingHandler, 0x80, {10, 12, 11}},
        PreemptCase{"less_urgent_waits_past_cpsie", &kUnmaskingHandler, 0xC0, {10, 12, 11}}),
    [](const ::testing::TestParamInfo<PreemptCase>& info) { return std::string(info.param.name); });

TEST_F(MachineTest, LevelInterruptPendsAgainWhileAsserted) {
    // IRQ3 handler records 10; the line stays asserted for two entries, then drops.
    put(kHandlerA, recording_handler(10));
    set_vector(kExcIrq0 + 3, kHandlerA);
    CpuRegisters& r = prepare({kNop, kNop, kNop, kEnd});
    r.r[7] = kDataBase;
    m.exceptions().enable_irqs(1u << 3);
    m.interrupts().set_irq_level(3, true);
    // After the second entry the handler is active; drop the line then.
    struct Dropper : AccessObserver {
        Machine& m;
        explicit Dropper(Machine& machine) : m(machine) {}
        void on_access(const AccessRecord&, std::uint64_t n) override {
            if (n == 2) {
                m.interrupts().set_irq_level(3, false);
            }
        }
    } dropper(m);
    m.access_log().watch(kDataBase, 8, "record");
    m.access_log().add_observer(dropper);
    const RunResult res = go();
    m.access_log().remove_observer(dropper);
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.read8(kDataBase), 10u);
    EXPECT_EQ(m.read8(kDataBase + 1), 10u);
    EXPECT_EQ(m.read8(kDataBase + 2), 0u);
}

// SysTick at 0xE000E010: LOAD 99, VAL 0, CTRL as given; then the code after.
std::vector<std::uint16_t> systick_setup(std::uint16_t ctrl, std::vector<std::uint16_t> then) {
    std::vector<std::uint16_t> code = {0x4807,  // ldr r0, [pc, #28] -> literal at 0x220
                                       0x2163,  // movs r1, #99
                                       0x6041,  // str r1, [r0, #4]   LOAD
                                       0x2100,  // movs r1, #0
                                       0x6081,  // str r1, [r0, #8]   VAL
                                       static_cast<std::uint16_t>(0x2100 | ctrl),
                                       0x6001};  // str r1, [r0]  CTRL (cycle 9)
    code.insert(code.end(), then.begin(), then.end());
    code.resize(16, kNop);
    code.push_back(0xE010);
    code.push_back(0xE000);
    return code;
}

TEST_F(MachineTest, SysTickCountFlagSetAfterLoadPlusOneCyclesAndClearedByRead) {
    // poll: ldr r2, [r0]; lsrs r2, r2, #17; bcc poll; ldr r3, [r0]; bkpt
    put(kCodeBase, systick_setup(5, {0x6802, 0x0C52, 0xD3FC, 0x6803, kEnd}));
    const RunResult res = run_reset();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.reg(3) & 0x10000, 0u);
    const AccessRecord* flagged = nullptr;
    for (const AccessRecord& a : m.access_log().records()) {
        if (a.address == kSysTickBase && !a.write && (a.value & 0x10000)) {
            flagged = &a;
        }
    }
    ASSERT_NE(flagged, nullptr);
    // Enabled at cycle 9, 0 reached at cycle 109; polls at 11 + 5k see it at 111.
    EXPECT_EQ(flagged->cycle, 111u);
    EXPECT_EQ(flagged->at, 111 * period_of(kDefaultCoreHz));
}

TEST_F(MachineTest, WfiSleepsUntilSysTickInterrupt) {
    put(kHandlerA, {kBxLr});
    set_vector(kExcSysTick, kHandlerA);
    put(kCodeBase, systick_setup(7, {0xBF30, kEnd}));  // wfi; bkpt
    const RunResult res = run_reset();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    // wakes at cycle 109; entry 15, bx lr 2 + return 11, bkpt 1
    EXPECT_EQ(m.clock().cycles(), 138u);
}

struct SleepCase {
    const char* name;
    std::vector<std::uint16_t> code;  // at kCodeBase; ISER's address as the literal at +12
    bool endless;
};

void PrintTo(const SleepCase& c, std::ostream* os) {
    *os << c.name;
}

class SleepTest : public MachineTest, public ::testing::WithParamInterface<SleepCase> {};

// A sleep that nothing can end (no interrupt enabled, nothing pending, SysTick's exception
// off) is an error diagnostic, once, while other events still run; with an interrupt enabled
// the core may wake, PRIMASK or not, and nothing is reported.
TEST_P(SleepTest, EndlessSleepIsDiagnosedOnce) {
    Timer tick(m.scheduler(), [](Picos) {});
    put(kCodeBase, GetParam().code);
    m.reset();
    tick.schedule(kPicosPerMilli / 2);  // the board's events go on
    const RunResult res = m.run_for(kPicosPerMilli);
    EXPECT_EQ(res.reason, StopReason::TimeReached) << res.message;
    std::vector<Diagnostic> asleep;
    for (const Diagnostic& d : m.diagnostics().all()) {
        if (d.text.starts_with("core asleep for ever at pc 0x0000020a"))
            asleep.push_back(d);
    }
    ASSERT_EQ(asleep.size(), GetParam().endless ? 1u : 0u) << m.diagnostics().all().size();
    if (GetParam().endless) {
        EXPECT_EQ(asleep[0].level, Severity::Error);
        EXPECT_LT(asleep[0].at, kPicosPerMicro);
    }
}

// ldr r0, =ISER; movs r1, #1 (or #0); str r1, [r0]; cpsid i; wfi (or wfe); b .
INSTANTIATE_TEST_SUITE_P(
    Cases, SleepTest,
    ::testing::Values(SleepCase{"wfi_nothing_enabled",
                                {0x4802, 0x2100, 0x6001, 0xB672, 0xBF30, 0xE7FE, 0xE100, 0xE000},
                                true},
                      SleepCase{"wfe_nothing_enabled",
                                {0x4802, 0x2100, 0x6001, 0xB672, 0xBF20, 0xE7FE, 0xE100, 0xE000},
                                true},
                      SleepCase{"wfi_interrupt_enabled",
                                {0x4802, 0x2101, 0x6001, 0xB672, 0xBF30, 0xE7FE, 0xE100, 0xE000},
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MachineTest, NvicRegistersAreWordAccessOnly) {
    prepare({0x4805, 0x4906, 0x6001, 0x6802, 0x4B05, 0x4C06, 0x601C, 0x681D, 0x2640, 0x705E,
             0x681F, kEnd,   0xE100, 0xE000, 0x4000, 0x2000, 0xE41C, 0xE000, 0xC0FF, 0x0000});
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.reg(2), 0x20004000u);  // ISER read back
    EXPECT_EQ(m.reg(5), 0x0000C0C0u);  // IPR7: two bits per lane
    EXPECT_EQ(m.reg(7), 0x0000C0C0u);  // the byte store changed nothing
    ASSERT_EQ(m.diagnostics().all().size(), 1u);
    EXPECT_EQ(m.diagnostics().all()[0].text.rfind("sub-word access to NVIC priority register", 0),
              0u);
    EXPECT_EQ(m.access_log().records().size(), 6u);
    EXPECT_EQ(m.exceptions().priority(kExcIrq0 + 29), 3);
    EXPECT_EQ(m.exceptions().priority(kExcIrq0 + 28), 3);
}

TEST_F(MachineTest, ScbCpuidAndPendSvWithVectActive) {
    put(kHandlerA, {0x6844, kBxLr});  // ldr r4, [r0, #4]; bx lr (r4 is not stacked)
    set_vector(kExcPendSv, kHandlerA);
    prepare({0x4802, 0x6801, 0x4A02, 0x6042, kEnd, kNop, 0xED00, 0xE000, 0x0000, 0x1000});
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.reg(1), kCpuid);
    EXPECT_EQ(m.reg(4) & 0x1FF, kExcPendSv);
    EXPECT_EQ(m.pc(), kCodeBase + 8);
}

TEST_F(MachineTest, SysResetReqResetsTheChipAndTimeGoesOn) {
    // Once (a RAM marker): write AIRCR with VECTKEY and SYSRESETREQ; after the reset: bkpt.
    CpuRegisters& r =
        prepare({0x4805, 0x6801, 0x2900, 0xD106, 0x2101, 0x6001, 0x4A03, 0x4B04, 0x6013, 0xE7FE,
                 kNop, kEnd, 0x0000, 0x2000, 0xED0C, 0xE000, 0x0004, 0x05FA});
    r.r[13] = kStackTop - 64;
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.pc(), kCodeBase + 0x16);
    EXPECT_EQ(m.read32(kDataBase), 1u);  // RAM kept
    EXPECT_EQ(m.reg(13), kStackTop);     // SP from the vector table again
    EXPECT_GT(m.clock().cycles(), 20u);  // time went on
}

TEST_F(MachineTest, FaultInHardFaultLocksUp) {
    put(kHandlerA, {0xDE01});
    set_vector(kExcHardFault, kHandlerA);
    const RunResult res = run_code({0xDE00});
    EXPECT_EQ(res.reason, StopReason::Lockup);
    EXPECT_NE(res.message.find("HardFault"), std::string::npos) << res.message;
    EXPECT_EQ(m.run_for(kPicosPerMilli).reason, StopReason::Lockup);  // stays locked up
}

TEST_F(MachineTest, SelfLoopWithNothingPendingIsStuck) {
    const RunResult res = run_code({kNop, 0xE7FE});
    EXPECT_EQ(res.reason, StopReason::Stuck);
    EXPECT_EQ(res.pc, kCodeBase + 2);
    EXPECT_NE(res.message.find("self-loop at pc 0x00000202"), std::string::npos) << res.message;
}

TEST_F(MachineTest, SelfLoopWithSysTickRunningRunsToTheLimit) {
    put(kCodeBase, systick_setup(5, {0xE7FE}));
    const RunResult res = run_reset(10 * kPicosPerMilli);
    EXPECT_EQ(res.reason, StopReason::TimeReached);
    // The run ends at the first instruction boundary at or after the limit.
    EXPECT_GE(m.now(), 10 * kPicosPerMilli);
    EXPECT_LT(m.now(), 10 * kPicosPerMilli + 2 * period_of(kDefaultCoreHz));
    EXPECT_GT(m.fast_forward_stats().jumps, 0u);
}

struct SemihostingCase {
    const char* name;
    std::uint32_t op;
    std::vector<std::uint32_t> block;  // placed at kDataBase; r1 points to it (or is block[0])
    bool by_value;
    StopReason reason;
    int status;
};

class SemihostingExitTest : public MachineTest,
                            public ::testing::WithParamInterface<SemihostingCase> {};

TEST_P(SemihostingExitTest, ExitStatus) {
    const SemihostingCase& c = GetParam();
    for (std::size_t i = 0; i < c.block.size(); ++i) {
        m.write32(kDataBase + 4 * static_cast<std::uint32_t>(i), c.block[i]);
    }
    CpuRegisters& r = prepare({0xBEAB, kEnd});
    r.r[0] = c.op;
    r.r[1] = c.by_value ? c.block[0] : kDataBase;
    const RunResult res = go();
    EXPECT_EQ(res.reason, c.reason) << res.message;
    EXPECT_EQ(res.exit_status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Semihosting, SemihostingExitTest,
    ::testing::Values(
        SemihostingCase{"exit_application", 0x18, {0x20026}, true, StopReason::Exit, 0},
        SemihostingCase{"exit_other_reason", 0x18, {0x20023}, true, StopReason::Exit, 1},
        SemihostingCase{"exit_extended", 0x20, {0x20026, 7}, false, StopReason::Exit, 7},
        SemihostingCase{"exit_extended_other", 0x20, {0x20024, 0}, false, StopReason::Exit, 1},
        SemihostingCase{"unsupported", 0x01, {0}, false, StopReason::SemihostingError, 0},
        // A buffer running past the end of SRAM is refused before anything is copied.
        SemihostingCase{"write_beyond_memory",
                        0x05,
                        {1, 0x20000000, 0xFFFFFFFF},
                        false,
                        StopReason::SemihostingError,
                        0}),
    [](const ::testing::TestParamInfo<SemihostingCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(MachineTest, SemihostingWritesGoToTheSink) {
    std::string out, err;
    m.set_semihosting_sink(
        [&](int handle, std::string_view bytes) { (handle == 2 ? err : out).append(bytes); });
    const std::string text = "hi\n";
    m.write_bytes(kDataBase, {reinterpret_cast<const std::uint8_t*>(text.c_str()), 4});
    m.write8(kDataBase + 8, '!');
    m.write32(kDataBase + 12, 2);  // SYS_WRITE block: handle, buffer, length
    m.write32(kDataBase + 16, kDataBase);
    m.write32(kDataBase + 20, 2);
    // r0 = 4, r1 = text: SYS_WRITE0; then WRITEC '!'; then WRITE to handle 2
    prepare({0x2004, 0x4904, 0xBEAB, 0x2003, 0x4903, 0xBEAB, 0x2005, 0x4903, 0xBEAB, kEnd, 0x0000,
             0x2000, 0x0008, 0x2000, 0x000C, 0x2000});
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(out, "hi\n!");
    EXPECT_EQ(err, "hi");
    EXPECT_EQ(m.reg(0), 0u);  // SYS_WRITE: nothing left unwritten
}

}  // namespace
}  // namespace vboard::test
