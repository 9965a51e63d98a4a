// The blocks as machine code (core/jit.h) against single steps: the same registers, flags,
// RAM, time, cycles, instructions and access log, at the edges the code treats apart: flags
// of adds, subtractions and shifts at their limits read by the branch right after the op
// (the host's flags) and after another op (the flags kept in the core), faults inside a
// block, transfers of several words and PRIMASK, a device's access at its cycle, a batch ending
// inside a block, and a code buffer that fills up.
#include <span>
#include <string>
#include <vector>

#include "assembler_fixture.h"
#include "board/board.h"
#include "run_outcome.h"
#include "test_programs.h"

namespace vboard::test {
namespace {

enum class Mode { Stepped, Interpreted, Jit };

void set_mode(Machine& m, Mode mode) {
    m.set_block_translation(mode != Mode::Stepped);
    m.set_jit(mode == Mode::Jit);
}

constexpr std::uint16_t kMovsR5 = 0x2500;   // a batch's first instruction is single-stepped
constexpr std::uint16_t kMovR8R8 = 0x46C0;  // no flags: the branch after it reads the core's

class JitTest : public MachineTest {
  protected:
    JitTest() { m.cpu().set_jit_warm_up(0); }  // every block compiled as it first runs

    RunOutcome run(Mode mode, const std::vector<std::uint32_t>& regs, const char* flags = "nzcv",
                   Picos limit = kPicosPerMilli) {
        set_mode(m, mode);
        m.reset();
        for (unsigned n = 0; n < regs.size(); ++n) {
            m.set_reg(n, regs[n]);
        }
        set_flags(m.registers(), flags);
        const Start start = mark();
        return since(start, m.run_for(limit));
    }

    // Where a run starts, so that runs from different times compare.
    struct Start {
        Picos at;
        std::uint64_t cycles;
        std::uint64_t instructions;
        std::uint64_t logged;
    };
    Start mark() {
        m.access_log().clear();
        return {m.now(), m.clock().cycles(), m.clock().instructions(), m.access_log().total()};
    }
    // The run's outcome with time, cycles, instructions and log counted from `start`.
    RunOutcome since(const Start& start, const RunResult& result) {
        RunOutcome o = outcome_of(m, result);
        o.now -= start.at;
        o.cycles -= start.cycles;
        o.instructions -= start.instructions;
        o.logged -= start.logged;
        for (AccessRecord& r : o.log) {
            r.at -= start.at;
            r.cycle -= start.cycles;
        }
        return o;
    }
};

// Operand values at the limits of the flags: zero, one, the largest and smallest signed,
// all ones.
constexpr std::uint32_t kValues[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};

// Shift amounts by register at the limits: none, one, the last to leave bits, all of them, one
// past, the largest byte, and one whose bottom byte is 0.
constexpr std::uint32_t kAmounts[] = {0, 1, 31, 32, 33, 0xFF, 0x100};

struct FlagOp {
    const char* name;
    std::uint16_t code;  // on r0 and r1
    std::span<const std::uint32_t> r1_values = kValues;
};

constexpr FlagOp kFlagOps[] = {
    {"adds r0, r0, r1", 0x1840},
    {"subs r0, r0, r1", 0x1A40},
    {"adds r0, r1, #7", 0x1DC8},
    {"subs r0, r1, #7", 0x1FC8},
    {"adds r0, #255", 0x30FF},
    {"subs r0, #1", 0x3801},
    {"cmp r0, #128", 0x2880},
    {"adcs r0, r1", 0x4148},
    {"sbcs r0, r1", 0x4188},
    {"negs r0, r1", 0x4248},
    {"cmp r0, r1", 0x4288},
    {"cmn r0, r1", 0x42C8},
    {"muls r0, r1", 0x4348},
    {"ands r0, r1", 0x4008},
    {"eors r0, r1", 0x4048},
    {"orrs r0, r1", 0x4308},
    {"bics r0, r1", 0x4388},
    {"mvns r0, r1", 0x43C8},
    {"tst r0, r1", 0x4208},
    {"movs r0, #0", 0x2000},
    {"movs r0, r1", 0x0008},
    {"lsls r0, r1, #1", 0x0048},
    {"lsls r0, r1, #31", 0x07C8},
    {"lsrs r0, r1, #1", 0x0848},
    {"lsrs r0, r1, #31", 0x0FC8},
    {"lsrs r0, r1, #32", 0x0808},
    {"asrs r0, r1, #1", 0x1048},
    {"asrs r0, r1, #31", 0x17C8},
    {"asrs r0, r1, #32", 0x1008},
    {"cmp r8, r1", 0x4588},
    {"lsls r0, r1", 0x4088, kAmounts},
    {"lsrs r0, r1", 0x40C8, kAmounts},
    {"asrs r0, r1", 0x4108, kAmounts},
    {"rors r0, r1", 0x41C8, kAmounts},
};

// Every condition after every flag-setting op, right after it and after an op between:
// r6 tells whether the branch was taken, and the flags are compared with the registers.
TEST_F(JitTest, FlagsAtTheirLimitsAsSingleStepsSetThem) {
    for (const FlagOp& op : kFlagOps) {
        for (const bool between : {false, true}) {
            for (unsigned cond = 0; cond < 14; ++cond) {
                const std::uint16_t branch = static_cast<std::uint16_t>(0xD000 | cond << 8);
                std::vector<std::uint16_t> code = {kMovsR5, op.code};
                if (between) {
                    code.push_back(kMovR8R8);
                }
                code.insert(code.end(), {branch, 0x2601, kEnd});  // b<cond> +2; movs r6, #1
                put(kCodeBase, code);
                for (const std::uint32_t x : kValues) {
                    for (const std::uint32_t y : op.r1_values) {
                        for (const char* flags : {"nzcv", "NZCV"}) {
                            const std::vector<std::uint32_t> regs = {x, y, 0, 0, 0, 0, 0, 0, x};
                            const RunOutcome stepped = run(Mode::Stepped, regs, flags);
                            ASSERT_EQ(stepped.result.reason, StopReason::Breakpoint);
                            const RunOutcome jit = run(Mode::Jit, regs, flags);
                            ASSERT_TRUE(jit.regs == stepped.regs)
                                << op.name << (between ? ", mov r8, r8" : "") << ", b<cond " << cond
                                << "> with r0 0x" << std::hex << x << ", r1 0x" << y << ", "
                                << flags << ": " << flags_of(jit.regs) << " r0 0x" << jit.regs.r[0]
                                << " r6 " << jit.regs.r[6] << " against " << flags_of(stepped.regs)
                                << " r0 0x" << stepped.regs.r[0] << " r6 " << stepped.regs.r[6];
                            ASSERT_EQ(jit.cycles, stepped.cycles) << op.name;
                        }
                    }
                }
            }
        }
    }
}

struct JitFaultCase {
    const char* name;
    std::vector<std::uint16_t> code;
    std::vector<std::uint32_t> regs;
};

// A fault inside a block (after ops the block ran inline) is taken as single steps take it:
// the same stacked registers and flags, the same HardFault entry time; loads of SRAM and flash
// read what single steps read.
TEST_F(JitTest, LoadsAndFaultsInsideABlockAsSingleSteps) {
    const JitFaultCase cases[] = {
        {"unaligned ldr", {kMovsR5, 0x3001, 0x1840, 0x6808, 0x3001, kEnd}, {1, 0x20000002}},
        {"unaligned strh", {kMovsR5, 0x3001, 0x1A40, 0x8008, 0x3001, kEnd}, {1, 0x20000001}},
        {"str to flash", {kMovsR5, 0x3001, 0x4248, 0x6008, 0x3001, kEnd}, {1, 0x100}},
        {"ldrb unmapped", {kMovsR5, 0x3001, 0x4148, 0x7808, 0x3001, kEnd}, {1, 0x30000000}},
        {"ldr of SRAM and flash", {kMovsR5, 0x6808, 0x681A, 0x1880, kEnd}, {0, kDataBase, 0, 0x40}},
    };
    for (const JitFaultCase& c : cases) {
        put(kCodeBase, c.code);
        m.write32(kDataBase, 0x12345678);
        const RunOutcome stepped = run(Mode::Stepped, c.regs, "NzCv", kPicosPerMicro * 10);
        for (const Mode mode : {Mode::Interpreted, Mode::Jit}) {
            SCOPED_TRACE(c.name);
            expect_same_outcome(run(mode, c.regs, "NzCv", kPicosPerMicro * 10), stepped);
        }
    }
}

// PUSH, POP, LDM and STM at the limits of SRAM, across them, outside SRAM and with the base
// listed; the flags of an op before them read by the branch after; MRS, MSR and CPSID on
// PRIMASK and SEV; MSR clearing PRIMASK with PendSV pending, which is taken right after it.
TEST_F(JitTest, MultipleTransfersAndPrimaskAsSingleSteps) {
    constexpr std::uint32_t kRamEnd = kRamBase + kRamSize;
    constexpr std::uint32_t kIcsr = 0xE000ED04, kPendSvSet = 1u << 28;
    constexpr std::uint16_t kPush012Lr = 0xB507, kPop012 = 0xBC07, kPop01 = 0xBC03;
    // MRS Rd, PRIMASK is 0xF3EF 0x8d10; MSR PRIMASK, Rn is 0xF38n 0x8810.
    constexpr std::uint16_t kMrs = 0xF3EF, kR3Primask = 0x8310, kR4Primask = 0x8410;
    constexpr std::uint16_t kMsrR1 = 0xF381, kMsrR2 = 0xF382, kMsrPrimask = 0x8810;
    constexpr std::uint16_t kCpsid = 0xB672, kSev = 0xBF40;
    const auto with_sp = [](std::vector<std::uint32_t> regs, std::uint32_t sp) {
        regs.resize(14);
        regs[13] = sp;
        return regs;
    };
    const JitFaultCase cases[] = {
        {"push and pop in SRAM",
         {kMovsR5, kPush012Lr, 0x3001, 0x1840, kPop012, 0x1880, kEnd},
         with_sp({1, 2, 3}, kRamEnd)},
        {"push down to the start of SRAM",
         {kMovsR5, kPush012Lr, kPop01, 0xB001, 0xB402, 0xBC30, 0xBC01, kEnd},
         with_sp({5, 6, 7}, kRamBase + 16)},
        {"pop of the last words of SRAM",
         {kMovsR5, kPop01, 0x3001, kEnd},
         with_sp({}, kRamEnd - 8)},
        {"push across the start of SRAM",
         {kMovsR5, 0x3001, kPush012Lr, 0x3001, kEnd},
         with_sp({1, 2, 3}, kRamBase + 8)},
        {"pop across the end of SRAM",
         {kMovsR5, 0x3001, kPop01, 0x3001, kEnd},
         with_sp({1, 2, 3}, kRamEnd - 4)},
        {"stm across the end of SRAM",
         {kMovsR5, 0x3201, 0xC00C, 0x3201, kEnd},
         {kRamEnd - 4, 0, 7, 8}},
        {"ldm of flash", {kMovsR5, 0xC806, 0x1880, kEnd}, {kCodeBase}},
        {"unaligned ldm", {kMovsR5, 0x3101, 0xC806, 0x3101, kEnd}, {kDataBase + 2}},
        {"stm to flash", {kMovsR5, 0x3101, 0xC006, 0x3101, kEnd}, {0x100, 1, 2}},
        {"ldm and stm with the base listed",
         {kMovsR5, 0xC003, 0x3808, 0xC803, 0xC80C, 0x1880, kEnd},
         {kDataBase, 9, 3, 4}},
        {"flags of cmp over push and pop, equal",
         {kMovsR5, 0x4288, 0xB403, 0xBC0C, 0xD000, 0x2601, kEnd},
         {4, 4}},
        {"flags of cmp over push and pop, less",
         {kMovsR5, 0x4288, 0xB403, 0xBC0C, 0xDB00, 0x2601, kEnd},
         {3, 4}},
        {"mrs, cpsid, msr and sev on PRIMASK",
         {kMovsR5, kMrs, kR3Primask, kCpsid, kMrs, kR4Primask, kMsrR2, kMsrPrimask, kSev, kMsrR1,
          kMsrPrimask, 0x3601, kEnd},
         {0, 1, 0}},
        {"msr clearing PRIMASK with PendSV pending",
         {kMovsR5, kCpsid, 0x6001, 0x3301, kMsrR2, kMsrPrimask, 0x3301, 0x3301, kEnd},
         {kIcsr, kPendSvSet, 0}},
        {"msr clearing PRIMASK, nothing pending",
         {kMovsR5, kCpsid, 0x3301, kMsrR2, kMsrPrimask, 0x3301, 0x3301, kEnd},
         {kIcsr, kPendSvSet, 0}},
    };
    set_vector(14, kHandlerA);
    put(kHandlerA, {0x3401, kEnd});  // adds r4, #1
    for (const JitFaultCase& c : cases) {
        put(kCodeBase, c.code);
        m.write32(kDataBase, 0x12345678);
        m.write32(kRamEnd - 4, 0x9ABCDEF0);
        const RunOutcome stepped = run(Mode::Stepped, c.regs, "NzCv", kPicosPerMicro * 10);
        for (const Mode mode : {Mode::Interpreted, Mode::Jit}) {
            SCOPED_TRACE(c.name);
            expect_same_outcome(run(mode, c.regs, "NzCv", kPicosPerMicro * 10), stepped);
        }
    }
}

// A register block that notes the time of every access.
class Clocked : public Device {
  public:
    explicit Clocked(const Scheduler& s) : scheduler_(s) {}
    std::string_view name() const override { return "Clocked"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned) override {
        times.push_back(scheduler_.now());
        return offset;
    }
    std::optional<std::uint32_t> peek(std::uint32_t offset, unsigned) const override {
        return offset;
    }
    bool write(std::uint32_t, unsigned, std::uint32_t) override {
        times.push_back(scheduler_.now());
        return true;
    }
    std::vector<Picos> times;

  private:
    const Scheduler& scheduler_;
};

// A device's reads and writes from the middle of a block see the time of their instruction's
// start: after movs (1 cycle), adds (1), the load (2), adds (1), the store starts at cycle 5.
TEST_F(JitTest, DeviceAccessInsideABlockSeesItsCycle) {
    Clocked device(m.scheduler());
    m.attach(kDeviceBase, 0x100, device);
    put(kCodeBase, {
                       kMovsR5,  // 200
                       0x3001,   // 202 adds r0, #1
                       0x6860,   // 204 ldr r0, [r4, #4]
                       0x3001,   // 206 adds r0, #1
                       0x60A0,   // 208 str r0, [r4, #8]
                       0x3001,   // 20a adds r0, #1
                       kEnd,
                   });
    const Picos period = kPicosPerSecond / m.core_hz();
    std::vector<Picos> times[3];
    RunOutcome outcome[3];
    for (const Mode mode : {Mode::Stepped, Mode::Interpreted, Mode::Jit}) {
        device.times.clear();
        const Picos start = m.now();
        outcome[static_cast<int>(mode)] = run(mode, {0, 0, 0, 0, kDeviceBase});
        for (const Picos t : device.times) {
            times[static_cast<int>(mode)].push_back(t - start);
        }
    }
    EXPECT_EQ(times[0], (std::vector<Picos>{2 * period, 5 * period}));
    for (const int k : {1, 2}) {
        EXPECT_EQ(times[k], times[0]);
        expect_same_outcome(outcome[k], outcome[0]);
    }
    EXPECT_EQ(outcome[2].regs.r[0], 6u);
}

// Batches of every length from 1 to 40 cycles end inside the loop's blocks (a loop of one
// block of 4 cycles, then a block of 3): each batch ends at the first instruction boundary at
// or after its end, as single steps end it.
TEST_F(JitTest, BatchesEndInsideBlocksAsSingleSteps) {
    put(kCodeBase, {
                       kMovsR5,  // 200
                       0x3001,   // 202 loop: adds r0, #1
                       0x3901,   // 204 subs r1, #1
                       0xD1FC,   // 206 bne loop
                       0x1880,   // 208 adds r0, r0, r2
                       0x0040,   // 20a lsls r0, r0, #1
                       0x3A01,   // 20c subs r2, #1
                       kEnd,
                   });
    const Picos period = kPicosPerSecond / m.core_hz();
    for (unsigned batch = 1; batch <= 40; ++batch) {
        std::vector<RunOutcome> runs[3];
        for (const Mode mode : {Mode::Stepped, Mode::Interpreted, Mode::Jit}) {
            set_mode(m, mode);
            m.reset();
            m.set_reg(1, 25);
            m.set_reg(2, 7);
            const Start start = mark();
            for (int k = 0; k < 200; ++k) {
                const RunResult r = m.run_for(batch * period - period / 3);
                runs[static_cast<int>(mode)].push_back(since(start, r));
                if (r.reason == StopReason::Breakpoint) {
                    break;
                }
            }
        }
        ASSERT_EQ(runs[0].back().result.reason, StopReason::Breakpoint);
        for (const int k : {1, 2}) {
            ASSERT_EQ(runs[k].size(), runs[0].size()) << "batches of " << batch << " cycles";
            for (std::size_t i = 0; i < runs[0].size(); ++i) {
                SCOPED_TRACE("batches of " + std::to_string(batch) + " cycles, batch " +
                             std::to_string(i));
                expect_same_outcome(runs[k][i], runs[0][i]);
            }
        }
    }
}

// With a code buffer that holds only a few blocks, the buffer starts again many times while
// a program runs, and the program runs as single steps run it.
TEST(JitCodeBuffer, FullBufferStartsAgain) {
    RunOutcome outcome[2];
    std::string output[2];
    std::uint64_t flushes = 0;
    for (const bool jit : {false, true}) {
        Board board;
        Machine& m = board.machine();
        m.set_semihosting_sink([&](int, std::string_view bytes) { output[jit] += bytes; });
        m.set_block_translation(jit);
        m.cpu().set_jit_code_bytes(0);  // the smallest buffer there is
        m.cpu().set_jit_warm_up(0);
        board.load(program_path("softfloat"));
        outcome[jit] = outcome_of(m, board.run_for(60 * kPicosPerSecond));
        flushes = m.cpu().jit_flushes();
    }
    ASSERT_EQ(outcome[0].result.reason, StopReason::Exit) << outcome[0].result.message;
    expect_same_outcome(outcome[1], outcome[0]);
    EXPECT_EQ(output[1], output[0]);
#ifdef VBOARD_JIT
    EXPECT_GT(flushes, 1u);
#else
    EXPECT_EQ(flushes, 0u);  // no machine code on this host
#endif
}

}  // namespace
}  // namespace vboard::test
