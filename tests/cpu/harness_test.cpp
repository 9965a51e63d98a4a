#include "harness/harness.h"

#include "harness/code_watches.h"

#include <array>

#include "assembler_fixture.h"

namespace vboard::test {
namespace {

constexpr std::uint16_t kBxLr = 0x4770;

class HarnessTest : public MachineTest {
  protected:
    HarnessTest() { m.reset(); }
    Harness h{m};
};

TEST_F(HarnessTest, CallPassesSixArgumentsAndRestoresRegisters) {
    // r0 + r1 + r2 + r3 + [sp] + [sp, #4]
    put(0x400, {0x1840, 0x1880, 0x18C0, 0x9900, 0x1840, 0x9901, 0x1840, kBxLr});
    h.set_reg(5, 77);
    const std::array<std::uint32_t, 6> args{1, 2, 3, 4, 5, 6};
    const CallResult r = h.call(0x400, args);
    ASSERT_TRUE(r.returned()) << r.run.message;
    EXPECT_EQ(r.r0, 21u);
    EXPECT_EQ(h.reg(5), 77u);
    EXPECT_EQ(h.reg(13), kStackTop);
    EXPECT_EQ(m.pc(), kCodeBase);
}

TEST_F(HarnessTest, RecordsPlacedBelowTheStackReachTheFunction) {
    struct Record {
        std::uint32_t a, b;
    };
    put(0x400, {0x6840, kBxLr});  // ldr r0, [r0, #4]; bx lr
    put(0x410, {0x6041, kBxLr});  // str r1, [r0, #4]; bx lr
    const std::uint32_t at = h.place(Record{1, 42});
    EXPECT_LT(at, kStackTop);
    EXPECT_GE(at, kStackTop - 16);
    EXPECT_EQ(h.call(0x400, std::array<std::uint32_t, 1>{at}).r0, 42u);

    const std::uint32_t out = h.place(Record{0, 0});
    ASSERT_TRUE(h.call(0x410, std::array<std::uint32_t, 2>{out, 99}).returned());
    EXPECT_EQ(m.read32(out + 4), 99u);  // memory keeps what the function did
}

TEST_F(HarnessTest, InterruptPendedAtTheThirdLoggedAccess) {
    put(kHandlerA, {0x461E, kBxLr});  // mov r6, r3; bx lr
    set_vector(kExcIrq0, kHandlerA);
    // ldr r0, =SysTick CALIB; five times: ldr r1, [r0]; adds r3, #1; then bkpt
    std::vector<std::uint16_t> code = {0x4805};
    for (int i = 0; i < 5; ++i) {
        code.insert(code.end(), {0x6801, 0x3301});
    }
    code.insert(code.end(), {kEnd, 0xE01C, 0xE000});
    put(kCodeBase, code);
    h.reset();
    m.exceptions().enable_irqs(1);
    h.pend_irq_at_access(3, 0);
    const RunResult r = h.run_for(kPicosPerMilli);
    ASSERT_EQ(r.reason, StopReason::Breakpoint) << r.message;
    EXPECT_EQ(h.reg(6), 2u);  // taken right after the third read
    EXPECT_EQ(h.reg(3), 5u);
}

TEST_F(HarnessTest, ExceptionPendedWhileACallMaskedItIsTakenOnceRegistersArePutBack) {
    put(kHandlerA, {0xBE01});  // PendSV handler: bkpt #1
    set_vector(kExcPendSv, kHandlerA);
    put(kCodeBase, {kNop, kEnd});
    h.reset();
    put(0x400, {0xB672, 0x6001, kBxLr});  // cpsid i; str r1, [r0]; bx lr
    ASSERT_TRUE(h.call(0x400, std::array<std::uint32_t, 2>{0xE000ED04, 1u << 28}).returned());
    ASSERT_TRUE(m.exceptions().is_pending(kExcPendSv));  // PRIMASK held it off
    EXPECT_FALSE(m.registers().primask);
    const RunResult r = h.run_for(kPicosPerMilli);
    ASSERT_EQ(r.reason, StopReason::Breakpoint) << r.message;
    EXPECT_EQ(m.pc(), kHandlerA);  // before the first instruction of the run
    EXPECT_EQ(stacked(24), kCodeBase);
}

TEST_F(HarnessTest, CallThatNeverReturnsLeavesTheMachineWhereItStopped) {
    put(0x400, {0xE7FE});  // b .
    const CallResult r = h.call(0x400, {});
    EXPECT_FALSE(r.returned());
    EXPECT_EQ(r.run.reason, StopReason::Stuck);
    EXPECT_EQ(m.pc(), 0x400u);
}

TEST_F(HarnessTest, SemihostingOutputIsCaptured) {
    const std::string text = "ok\n";
    m.write_bytes(kDataBase, {reinterpret_cast<const std::uint8_t*>(text.c_str()), 4});
    // movs r0, #4; ldr r1, =kDataBase; bkpt 0xab; bx lr; literal
    put(0x400, {0x2004, 0x4901, 0xBEAB, kBxLr, 0x0000, 0x2000});
    ASSERT_TRUE(h.call(0x400, {}).returned());
    EXPECT_EQ(h.output(), "ok\n");
}

// movs r3, #0; loop: adds r3, #1; cmp r3, #3; bne loop; then the end.
class CodeWatchesTest : public HarnessTest {
  protected:
    CodeWatchesTest() {
        put(kCodeBase, {0x2300, 0x3301, 0x2B03, 0xD1FC, kEnd});
        h.reset();
    }
    static constexpr std::uint32_t kLoop = kCodeBase + 2;
    const CodeWatches::Runner run_ = [this](const RunLimits& l) { return m.run(l); };
    CodeWatches watches_;
    std::vector<std::uint32_t> seen_;
};

TEST_F(CodeWatchesTest, ActionAtEachPassTheRunGoesOnToItsEnd) {
    watches_.add(kLoop, [this] { seen_.push_back(m.reg(3)); });
    const Picos start = m.now();
    const RunResult r = watches_.run(run_, {start + kPicosPerMilli, {}});
    EXPECT_EQ(r.reason, StopReason::Breakpoint) << r.message;
    EXPECT_EQ(m.reg(3), 3u);
    EXPECT_EQ(seen_, (std::vector<std::uint32_t>{0, 1, 2}));

    // It took as long as the run without the watch.
    const Picos watched = m.now() - start;
    h.reset();
    const Picos again = m.now();
    EXPECT_EQ(m.run({again + kPicosPerMilli, {}}).reason, StopReason::Breakpoint);
    EXPECT_EQ(m.now() - again, watched);
}

TEST_F(CodeWatchesTest, AStopOfTheRunsOwnAtAWatchedAddressEndsItThereAfterTheAction) {
    watches_.add(kLoop, [this] { seen_.push_back(m.reg(3)); });
    const RunResult r = watches_.run(run_, {kPicosPerMilli, {kLoop}});
    EXPECT_EQ(r.reason, StopReason::Address) << r.message;
    EXPECT_EQ(m.pc(), kLoop);
    EXPECT_EQ(seen_, (std::vector<std::uint32_t>{0}));
}

// A watch added by an action (at a call's return) is taken in the same run, at its next arrival
// only.
TEST_F(CodeWatchesTest, AWatchAddedOnceByAnActionFiresOnceInTheSameRun) {
    constexpr std::uint32_t kCompare = kLoop + 2;
    watches_.add(kLoop, [this] {
        seen_.push_back(m.reg(3));
        if (m.reg(3) == 1)
            watches_.add_once(kCompare, [this] { seen_.push_back(100 + m.reg(3)); });
    });
    const RunResult r = watches_.run(run_, {m.now() + kPicosPerMilli, {}});
    EXPECT_EQ(r.reason, StopReason::Breakpoint) << r.message;
    EXPECT_EQ(seen_, (std::vector<std::uint32_t>{0, 1, 102, 2}));
}

}  // namespace
}  // namespace vboard::test
