// Block translation against single steps: the same program, run with translated blocks and
// with every instruction single-stepped, ends in the same registers, RAM, time, cycles,
// instructions, access log and output; code written into SRAM runs as written, also after a
// store into code already translated.
#include <string>
#include <vector>

#include "assembler_fixture.h"
#include "board/board.h"
#include "run_outcome.h"
#include "test_programs.h"

namespace vboard::test {
namespace {

struct Outcome : RunOutcome {
    std::string output;
};

void expect_same(const Outcome& translated, const Outcome& stepped) {
    expect_same_outcome(translated, stepped);
    EXPECT_EQ(translated.output, stepped.output);
}

// On the whole board, as `vboard run` runs them (the start-up code sets up the chip); with
// `compile_all`, every block is compiled as it first runs where the host has the JIT.
Outcome run_program(const std::string& name, bool translate, bool compile_all = false) {
    Board board;
    Machine& m = board.machine();
    std::string output;
    m.set_semihosting_sink([&](int, std::string_view bytes) { output += bytes; });
    m.set_block_translation(translate);
    if (compile_all) {
        m.cpu().set_jit_warm_up(0);
    }
    board.load(program_path(name));
    const RunResult result = board.run_for(60 * kPicosPerSecond);
    return {outcome_of(m, result), output};
}

class TranslatedProgram : public testing::TestWithParam<std::string> {};

// The CPU test programs cover every instruction, the exceptions, faults and SysTick.
TEST_P(TranslatedProgram, RunsAsSingleStepsDo) {
    const Outcome stepped = run_program(GetParam(), false);
    ASSERT_EQ(stepped.result.reason, StopReason::Exit) << stepped.result.message;
    ASSERT_FALSE(stepped.output.empty());
    expect_same(run_program(GetParam(), true), stepped);
    expect_same(run_program(GetParam(), true, true), stepped);
}

INSTANTIATE_TEST_SUITE_P(CpuPrograms, TranslatedProgram, testing::ValuesIn(program_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

constexpr std::uint32_t kRamCode = kDataBase + 0x100;

class BlockTranslationTest : public MachineTest {
  protected:
    BlockTranslationTest() { m.cpu().set_jit_warm_up(0); }  // blocks compiled at once

    // Runs from `start` (Thumb) with r0..r4 as given, to the BKPT; time, cycles and
    // instructions counted from the start.
    Outcome run_from(std::uint32_t start, std::initializer_list<std::uint32_t> regs,
                     bool translate) {
        m.set_block_translation(translate);
        m.reset();
        unsigned n = 0;
        for (const std::uint32_t v : regs) {
            m.set_reg(n++, v);
        }
        m.set_reg(15, start | 1);
        const Picos at = m.now();
        const std::uint64_t cycles = m.clock().cycles();
        const std::uint64_t instructions = m.clock().instructions();
        Outcome o{outcome_of(m, m.run_for(kPicosPerMilli)), {}};
        o.now -= at;
        o.cycles -= cycles;
        o.instructions -= instructions;
        return o;
    }
};

// A loop in SRAM runs five times, is patched by a store from another block (adds r0, #1
// becomes adds r0, #2), and runs five times again: 5 + 10.
TEST_F(BlockTranslationTest, StoreIntoTranslatedSramCodeTakesEffect) {
    const std::initializer_list<std::uint16_t> code = {
        0x3001,  // 00 loop: adds r0, #1
        0x3901,  // 02 subs r1, #1
        0xD1FC,  // 04 bne loop
        0x2C00,  // 06 cmp r4, #0
        0xD103,  // 08 bne done
        0x801A,  // 0a strh r2, [r3]
        0x2105,  // 0c movs r1, #5
        0x2401,  // 0e movs r4, #1
        0xE7F6,  // 10 b loop
        kEnd,    // 12 done
    };
    Outcome o[2];
    for (const bool translate : {false, true}) {
        put(kRamCode, code);
        o[translate] = run_from(kRamCode, {0, 5, 0x3002, kRamCode, 0}, translate);
        ASSERT_EQ(o[translate].result.reason, StopReason::Breakpoint);
        EXPECT_EQ(o[translate].regs.r[0], 15u);
    }
    expect_same(o[1], o[0]);
}

// A store that rewrites the next instruction of the block it is in: that instruction runs as
// stored (adds r0, #2), not as it was translated.
TEST_F(BlockTranslationTest, StoreIntoTheRunningBlockTakesEffectAtTheNextInstruction) {
    const std::initializer_list<std::uint16_t> code = {
        0x2500,  // 00 movs r5, #0 (a batch's first instruction is single-stepped)
        0x2500,  // 02 movs r5, #0
        0x801A,  // 04 strh r2, [r3]
        0x3001,  // 06 adds r0, #1
        kEnd,    // 08
    };
    Outcome o[2];
    for (const bool translate : {false, true}) {
        put(kRamCode, code);
        o[translate] = run_from(kRamCode, {0, 0, 0x3002, kRamCode + 6}, translate);
        ASSERT_EQ(o[translate].result.reason, StopReason::Breakpoint);
        EXPECT_EQ(o[translate].regs.r[0], 2u);
    }
    expect_same(o[1], o[0]);
}

// Code changed from outside between runs (a debugger, a test) is translated again.
TEST_F(BlockTranslationTest, CodeWrittenFromOutsideIsTranslatedAgain) {
    put(kCodeBase, {0x2500, 0x3001, 0x3001, kEnd});  // movs r5, #0; adds r0, #1 (twice)
    ASSERT_EQ(run_from(kCodeBase, {0}, true).regs.r[0], 2u);
    m.write16(kCodeBase + 4, 0x3005);  // adds r0, #5
    EXPECT_EQ(run_from(kCodeBase, {0}, true).regs.r[0], 6u);
}

// A stop address inside a straight-line block stops the run before that instruction.
TEST_F(BlockTranslationTest, StopAddressInsideABlock) {
    put(kCodeBase, {0x2500, 0x3001, 0x3001, 0x3001, 0x3001, kEnd});
    m.reset();
    m.set_reg(0, 0);
    m.set_reg(15, kCodeBase | 1);
    const RunResult r = m.run_to(kCodeBase + 8);
    ASSERT_EQ(r.reason, StopReason::Address) << r.message;
    EXPECT_EQ(m.reg(0), 3u);
    EXPECT_EQ(m.clock().instructions(), 4u);
}

// A time limit inside a straight-line block (one-cycle adds, two-cycle loads and stores of
// SRAM) ends the run at the first instruction boundary at or after it, translated as stepped:
// the block runs up to there, interpreted or compiled alike.
TEST_F(BlockTranslationTest, TimeLimitInsideABlock) {
    // movs r0, #0; adds r0, #1; str r0, [r1]; adds r0, #1; ldr r2, [r1]; adds r0, #1 ×3; bkpt
    put(kCodeBase, {0x2000, 0x3001, 0x6008, 0x3001, 0x680A, 0x3001, 0x3001, 0x3001, kEnd});
    const Picos cycle = m.clock().period();
    for (unsigned limit = 1; limit <= 10; ++limit) {
        SCOPED_TRACE(testing::Message() << limit << " cycles");
        Outcome o[2];
        for (const bool translate : {false, true}) {
            m.set_block_translation(translate);
            m.reset();
            m.set_reg(1, kDataBase);
            m.write32(kDataBase, 0);
            m.set_reg(15, kCodeBase | 1);
            const Picos at = m.now();
            const std::uint64_t cycles = m.clock().cycles();
            const std::uint64_t instructions = m.clock().instructions();
            o[translate] = {outcome_of(m, m.run_for(limit * cycle - cycle / 2)), {}};
            o[translate].now -= at;
            o[translate].cycles -= cycles;
            o[translate].instructions -= instructions;
        }
        expect_same(o[true], o[false]);
        EXPECT_GE(o[true].cycles, limit);
    }
}

}  // namespace
}  // namespace vboard::test
