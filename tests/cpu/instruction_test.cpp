#include <string>

#include "assembler_fixture.h"

namespace vboard::test {
namespace {

TEST_F(MachineTest, RunsToBreakpointCountingCycles) {
    // movs r0, #5; movs r1, #7; adds r2, r0, r1; bkpt
    const RunResult r = run_code({0x2005, 0x2107, 0x1842, kEnd});
    EXPECT_EQ(r.reason, StopReason::Breakpoint) << r.message;
    EXPECT_EQ(m.reg(2), 12u);
    EXPECT_EQ(m.pc(), kCodeBase + 6);
    EXPECT_EQ(m.now(), 4 * period_of(kDefaultCoreHz));
}

// One instruction with r0 as Rd/Rdn and r1 as Rm/Rn.
struct AluCase {
    const char* name;
    std::uint16_t insn;
    std::uint32_t r0, r1;
    const char* flags_in;
    std::uint32_t result;
    const char* flags_out;
};

// Names the case in test listings (instead of a dump of its bytes).
void PrintTo(const AluCase& c, std::ostream* os) {
    *os << c.name;
}

class AluTest : public MachineTest, public ::testing::WithParamInterface<AluCase> {};

TEST_P(AluTest, ResultAndFlags) {
    const AluCase& c = GetParam();
    CpuRegisters& r = prepare({c.insn, kEnd});
    r.r[0] = c.r0;
    r.r[1] = c.r1;
    set_flags(r, c.flags_in);
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.reg(0), c.result) << std::hex << m.reg(0);
    EXPECT_EQ(flags_of(m.registers()), c.flags_out);
}

constexpr std::uint16_t kAdcs = 0x4148, kSbcs = 0x4188, kLslsReg = 0x4088, kLsrsReg = 0x40C8,
                        kAsrsReg = 0x4108, kRors = 0x41C8, kMuls = 0x4348, kNegs = 0x4248,
                        kCmp = 0x4288, kCmn = 0x42C8, kRev = 0xBA08, kRev16 = 0xBA48,
                        kRevsh = 0xBAC8, kSxtb = 0xB248, kSxth = 0xB208, kUxtb = 0xB2C8,
                        kUxth = 0xB288, kMovsReg = 0x0008, kLsrs32 = 0x0808, kAsrs32 = 0x1008,
                        kLsls31 = 0x07C8, kAddsReg = 0x1840, kSubsReg = 0x1A40;

const AluCase kAluTestCases[] = {
    {"adcs_overflow", kAdcs, 0x7FFFFFFF, 0, "nzCv", 0x80000000, "NzcV"},
    {"adcs_carry_to_zero", kAdcs, 0xFFFFFFFF, 0, "nzCv", 0, "nZCv"},
    {"adcs_all_ones", kAdcs, 0xFFFFFFFF, 0xFFFFFFFF, "nzCv", 0xFFFFFFFF, "NzCv"},
    {"adcs_min_plus_min", kAdcs, 0x80000000, 0x80000000, "nzcv", 0, "nZCV"},
    {"sbcs_borrow_in", kSbcs, 0, 0, "nzcv", 0xFFFFFFFF, "Nzcv"},
    {"sbcs_no_borrow", kSbcs, 5, 3, "nzCv", 2, "nzCv"},
    {"sbcs_overflow", kSbcs, 0x80000000, 1, "nzCv", 0x7FFFFFFF, "nzCV"},
    {"sbcs_negative", kSbcs, 3, 5, "nzCv", 0xFFFFFFFE, "Nzcv"},
    {"lsls_by_0_keeps_c", kLslsReg, 0x80000001, 0, "nzCv", 0x80000001, "NzCv"},
    {"lsls_by_1", kLslsReg, 0x80000001, 1, "nzcv", 2, "nzCv"},
    {"lsls_by_32", kLslsReg, 1, 32, "nzcv", 0, "nZCv"},
    {"lsls_by_33", kLslsReg, 0xFFFFFFFF, 33, "nzCv", 0, "nZcv"},
    {"lsls_uses_low_byte", kLslsReg, 5, 0x100, "nzCV", 5, "nzCV"},
    {"lsrs_by_32", kLsrsReg, 0x80000000, 32, "nzcv", 0, "nZCv"},
    {"lsrs_by_33", kLsrsReg, 0x80000000, 33, "nzCv", 0, "nZcv"},
    {"lsrs_by_4", kLsrsReg, 0x18, 4, "nzcv", 1, "nzCv"},
    {"asrs_by_32", kAsrsReg, 0x80000000, 32, "nzcv", 0xFFFFFFFF, "NzCv"},
    {"asrs_by_200", kAsrsReg, 0x40000000, 200, "nzCv", 0, "nZcv"},
    {"asrs_by_1", kAsrsReg, 0x80000001, 1, "nzcv", 0xC0000000, "NzCv"},
    {"rors_by_0_keeps_c", kRors, 0x12345678, 0, "nzCv", 0x12345678, "nzCv"},
    {"rors_by_32", kRors, 0x80000000, 32, "nzcv", 0x80000000, "NzCv"},
    {"rors_by_4", kRors, 0x12345678, 4, "nzcv", 0x81234567, "NzCv"},
    {"rors_by_36", kRors, 0x12345678, 36, "nzcv", 0x81234567, "NzCv"},
    {"rors_by_8", kRors, 0xFF, 8, "nzcv", 0xFF000000, "NzCv"},
    {"muls_keeps_c_v", kMuls, 0x10000, 0x10000, "nzCV", 0, "nZCV"},
    {"muls_negative", kMuls, 0xFFFFFFFF, 2, "nzcv", 0xFFFFFFFE, "Nzcv"},
    {"negs_zero", kNegs, 7, 0, "nzcv", 0, "nZCv"},
    {"negs_one", kNegs, 7, 1, "nzCv", 0xFFFFFFFF, "Nzcv"},
    {"negs_min", kNegs, 7, 0x80000000, "nzcv", 0x80000000, "NzcV"},
    {"cmp_less", kCmp, 1, 2, "nzcv", 1, "Nzcv"},
    {"cmp_overflow", kCmp, 0x80000000, 1, "nzcv", 0x80000000, "nzCV"},
    {"cmn_to_zero", kCmn, 0xFFFFFFFF, 1, "nzcv", 0xFFFFFFFF, "nZCv"},
    {"rev", kRev, 0, 0x12345678, "nzcv", 0x78563412, "nzcv"},
    {"rev16", kRev16, 0, 0x12345678, "nzcv", 0x34127856, "nzcv"},
    {"revsh_negative", kRevsh, 0, 0x000080FF, "nzcv", 0xFFFFFF80, "nzcv"},
    {"revsh_positive", kRevsh, 0, 0x12340102, "nzcv", 0x00000201, "nzcv"},
    {"sxtb", kSxtb, 0, 0x00000080, "nzcv", 0xFFFFFF80, "nzcv"},
    {"sxth", kSxth, 0, 0x00018000, "nzcv", 0xFFFF8000, "nzcv"},
    {"uxtb", kUxtb, 0, 0xFFFFFF80, "nzcv", 0x80, "nzcv"},
    {"uxth", kUxth, 0, 0xFFFF8000, "nzcv", 0x8000, "nzcv"},
    {"movs_keeps_c", kMovsReg, 9, 0, "nzCv", 0, "nZCv"},
    {"lsrs_imm_32", kLsrs32, 0, 0x80000000, "nzcv", 0, "nZCv"},
    {"asrs_imm_32", kAsrs32, 0, 0x80000000, "nzcv", 0xFFFFFFFF, "NzCv"},
    {"lsls_imm_31", kLsls31, 0, 3, "nzcv", 0x80000000, "NzCv"},
    {"adds_overflow", kAddsReg, 0x7FFFFFFF, 1, "nzcv", 0x80000000, "NzcV"},
    {"subs_borrow", kSubsReg, 0, 1, "nzCv", 0xFFFFFFFF, "Nzcv"}};

INSTANTIATE_TEST_SUITE_P(Flags, AluTest, ::testing::ValuesIn(kAluTestCases),
                         [](const ::testing::TestParamInfo<AluCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(MachineTest, PushPopWithPcReturnsToPoppedAddress) {
    // push {r0, r1, lr}; movs r0, #0; movs r1, #0; pop {r2, r3, pc}; udf; target: bkpt
    CpuRegisters& r = prepare({0xB503, 0x2000, 0x2100, 0xBD0C, 0xDE00, kEnd});
    r.r[0] = 1;
    r.r[1] = 2;
    r.r[14] = (kCodeBase + 10) | 1;
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.pc(), kCodeBase + 10);
    EXPECT_EQ(m.reg(2), 1u);
    EXPECT_EQ(m.reg(3), 2u);
    EXPECT_EQ(m.reg(13), kStackTop);
    EXPECT_EQ(m.read32(kStackTop - 12), 1u);
    EXPECT_EQ(m.read32(kStackTop - 8), 2u);
    EXPECT_EQ(m.read32(kStackTop - 4), (kCodeBase + 10) | 1);
    // push 1+3, movs 1, movs 1, pop with pc 3+3, bkpt 1
    EXPECT_EQ(m.clock().cycles(), 13u);
}

TEST_F(MachineTest, LoadStoreMultipleWriteback) {
    // stmia r0!, {r1, r2}; ldmia r3!, {r4, r5}; ldmia r6, {r6, r7}; bkpt
    CpuRegisters& r = prepare({0xC006, 0xCB30, 0xCEC0, kEnd});
    r.r[0] = kDataBase;
    r.r[1] = 0x11;
    r.r[2] = 0x22;
    r.r[3] = kDataBase;
    r.r[6] = kDataBase;
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.reg(0), kDataBase + 8);  // written back
    EXPECT_EQ(m.reg(3), kDataBase + 8);
    EXPECT_EQ(m.reg(4), 0x11u);
    EXPECT_EQ(m.reg(5), 0x22u);
    EXPECT_EQ(m.reg(6), 0x11u);  // base in the list: loaded, not written back
    EXPECT_EQ(m.reg(7), 0x22u);
    EXPECT_EQ(m.read32(kDataBase), 0x11u);
}

TEST_F(MachineTest, HighRegisterAddAndMoveIncludingPc) {
    // mov r8, r0; add r0, r8; mov r2, pc; add pc, r1 (skips the udf); udf; bkpt
    CpuRegisters& r = prepare({0x4680, 0x4440, 0x467A, 0x448F, 0xDE00, 0xDE00, kEnd});
    r.r[0] = 21;
    r.r[1] = 2;  // pc reads as 0x20a, + 2 = 0x20c
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.reg(8), 21u);
    EXPECT_EQ(m.reg(0), 42u);
    EXPECT_EQ(m.reg(2), kCodeBase + 4 + 4);
    EXPECT_EQ(m.pc(), kCodeBase + 12);
}

TEST_F(MachineTest, MoveToPcIgnoresBitZeroAndSpDropsLowBits) {
    // mov pc, r1 -> to 0x204; there: mov sp, r2
    CpuRegisters& r = prepare({0x468F, 0xDE00, 0x4695, kEnd});
    r.r[1] = (kCodeBase + 4);  // bit 0 clear: no interworking for MOV
    r.r[2] = 0x20001237;
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.pc(), kCodeBase + 6);
    EXPECT_EQ(m.reg(13), 0x20001234u);
}

TEST_F(MachineTest, BlxSetsLinkAndBxReturns) {
    // blx r1; bkpt; sub: movs r0, #9; bx lr
    CpuRegisters& r = prepare({0x4788, kEnd, 0x2009, 0x4770});
    r.r[1] = (kCodeBase + 4) | 1;
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.reg(0), 9u);
    EXPECT_EQ(m.reg(14), (kCodeBase + 2) | 1);
}

TEST_F(MachineTest, BlOverLongDistanceBothWays) {
    // bl +0x1000 (to 0x1204); at 0x1204: bl back to 0x208 (bkpt)
    put(kCodeBase, {0xF001, 0xF800, 0xDE00, 0xDE00, kEnd});
    // at 0x1204: offset = 0x208 - 0x1208 = -0x1000
    put(0x1204, {0xF7FF, 0xF800});
    m.reset();
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.pc(), kCodeBase + 8);
    EXPECT_EQ(m.reg(14), 0x1208u | 1);
}

TEST_F(MachineTest, MrsMsrSpecialRegisters) {
    // msr primask, r0; mrs r1, primask; msr psp, r2; movs r3, #2; msr control, r3;
    // mrs r4, control; mov r5, sp; mrs r6, msp; mrs r7, apsr; bkpt
    CpuRegisters& r =
        prepare({0xF380, 0x8810, 0xF3EF, 0x8110, 0xF382, 0x8809, 0x2302, 0xF383, 0x8814, 0xF3EF,
                 0x8414, 0x466D, 0xF3EF, 0x8608, 0xF3EF, 0x8700, kEnd});
    r.r[0] = 1;
    r.r[2] = 0x20001003;
    set_flags(r, "NzCv");
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.reg(1), 1u);
    EXPECT_EQ(m.reg(4), 2u);
    EXPECT_EQ(m.reg(5), 0x20001000u);  // SP is now the process stack
    EXPECT_EQ(m.reg(6), kStackTop);
    EXPECT_EQ(m.reg(7), 0x20000000u);  // movs cleared N; C kept
}

// A single instruction that must end in HardFault, with r1 as its address operand.
struct FaultCase {
    const char* name;
    std::uint16_t insn;
    std::uint32_t r1;
    const char* text;  // part of the diagnostic
    // The faulting instruction, a branch's target, or after an escalated SVC.
    std::uint32_t stacked_pc = kCodeBase + 2;
    bool primask = false;
};

// Names the case in test listings (instead of a dump of its bytes).
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultTest : public MachineTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, EndsInHardFaultWithTheFaultingPcStacked) {
    const FaultCase& c = GetParam();
    put(kHandlerA, {0xBE01});  // HardFault handler: bkpt #1
    set_vector(kExcHardFault, kHandlerA);
    CpuRegisters& r = prepare({0x2000, c.insn, kEnd});  // movs r0, #0; insn; bkpt
    r.r[1] = c.r1;
    r.primask = c.primask;
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(m.pc(), kHandlerA);
    EXPECT_EQ(m.registers().ipsr, kExcHardFault);
    EXPECT_EQ(stacked(24), c.stacked_pc);
    ASSERT_FALSE(m.diagnostics().empty());
    EXPECT_NE(m.diagnostics().all().back().text.find(c.text), std::string::npos)
        << m.diagnostics().all().back().text;
}

const FaultCase kFaultTestCases[] = {
    {"unaligned_word", 0x6808, 0x20000001, "unaligned 32-bit read"},
    {"unaligned_half", 0x8808, 0x20000003, "unaligned 16-bit read"},
    {"unaligned_store", 0x6008, 0x20000002, "unaligned 32-bit write"},
    {"flash_write", 0x6008, 0x100, "to flash"},
    {"unmapped_read", 0x6808, 0x30000000, "unmapped address"},
    {"unmapped_peripheral", 0x7808, 0x40000000, "unmapped address"},
    {"past_sram", 0x6808, 0x20003000, "unmapped address"},
    {"bx_even_address", 0x4708, kCodeBase + 4, "T bit clear", kCodeBase + 4},
    {"fetch_unmapped", 0x4708, 0x30000001, "instruction fetch", 0x30000000},
    {"udf", 0xDE05, 0, "undefined instruction UDF"},
    {"cbz_is_not_armv6m", 0xB100, 0, "undefined instruction"},
    {"add_pc_pc", 0x44FF, 0, "unpredictable"},
    {"cmp_two_low_registers", 0x4508, 0, "unpredictable"},
    {"stm_base_not_lowest", 0xC103, kDataBase, "unpredictable"},
    {"pop_nothing", 0xBC00, 0, "unpredictable"},
    {"svc_with_primask", 0xDF00, 0, "SVC", kCodeBase + 4, true}};

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kFaultTestCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(MachineTest, BxPcFaultsAfterTheBranch) {
    // bx pc: branches to 0x204 in ARM state; the fault happens at the target.
    put(kHandlerA, {0xBE01});
    set_vector(kExcHardFault, kHandlerA);
    prepare({0x4778, 0xBF00, 0xBF00, kEnd});
    const RunResult res = go();
    ASSERT_EQ(res.reason, StopReason::Breakpoint) << res.message;
    EXPECT_EQ(stacked(24), kCodeBase + 4);
}

}  // namespace
}  // namespace vboard::test
