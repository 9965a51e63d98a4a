#include <vector>

#include "assembler_fixture.h"

namespace vboard::test {
namespace {

// A register block like a transmitter: writing offset 4 clears the ready bit
// of the status register (offset 0) and sets it again after a fixed delay.
// Reading the status changes nothing, so polling it is repeatable.
class DelayedReady : public Device {
  public:
    explicit DelayedReady(Scheduler& s) : scheduler_(s) {}
    std::string_view name() const override { return "DelayedReady"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned) override {
        return offset == 0 ? ready_ : 0;
    }
    bool write(std::uint32_t offset, unsigned, std::uint32_t) override {
        if (offset == 4) {
            ready_ = 0;
            ready_at_.schedule(scheduler_.now() + kDelay);
        }
        return true;
    }
    bool read_is_repeatable(std::uint32_t offset, unsigned) const override { return offset == 0; }

    static constexpr Picos kDelay = 3'300'123;  // not a whole number of core cycles

  private:
    Scheduler& scheduler_;
    std::uint32_t ready_ = 1;
    Timer ready_at_{scheduler_, [this](Picos) { ready_ = 1; }};
};

constexpr std::uint32_t kDeviceBase = 0x40030000;
constexpr std::uint32_t kFlag = kDataBase;  // set by the SysTick handler

// The program: SysTick every 1000 cycles sets a RAM flag; the main loop waits
// for the flag, clears it, kicks the device, polls its ready bit, counts, and
// after 12 rounds stops.
class FastForwardTest : public MachineTest {
  protected:
    FastForwardTest() : device(m.scheduler()) {
        m.attach(kDeviceBase, 8, device);
        // SysTick handler: movs r0, #1; strb r0, [r4]; bx lr
        put(kHandlerA, {0x2001, 0x7020, 0x4770});
        set_vector(kExcSysTick, kHandlerA);
        put(kCodeBase, {
                           0x4809,          // 200 ldr r0, =SysTick
                           0x490A,          // 202 ldr r1, =999
                           0x6041,          // 204 str r1, [r0, #4]
                           0x2100,          // 206 movs r1, #0
                           0x6081,          // 208 str r1, [r0, #8]
                           0x2107,          // 20a movs r1, #7
                           0x6001,          // 20c str r1, [r0]
                           0x7820,          // 20e wait1: ldrb r0, [r4]
                           0x2800,          // 210 cmp r0, #0
                           0xD0FC,          // 212 beq wait1
                           0x2000,          // 214 movs r0, #0
                           0x7020,          // 216 strb r0, [r4]
                           0x6075,          // 218 str r5, [r6, #4]   kick
                           0x6830,          // 21a wait2: ldr r0, [r6]
                           0x4238,          // 21c tst r0, r7
                           0xD0FC,          // 21e beq wait2
                           0x3301,          // 220 adds r3, #1
                           0x2B0C,          // 222 cmp r3, #12
                           0xD1F3,          // 224 bne wait1
                           kEnd,            // 226
                           0xE010, 0xE000,  // 228 SysTick
                           0x03E7, 0x0000,  // 22c 999
                       });
    }

    RunResult run(bool fast_forward, bool watch_flag = true) {
        m.set_fast_forward(fast_forward);
        if (watch_flag) {
            m.access_log().watch(kFlag, 1, "flag");
        }
        CpuRegisters& r = m.registers();
        m.reset();
        r.r[4] = kFlag;
        r.r[6] = kDeviceBase;
        r.r[7] = 1;
        return m.run_for(kPicosPerSecond);
    }

    DelayedReady device;
};

struct Outcome {
    RunResult result;
    CpuRegisters regs;
    std::vector<std::uint8_t> ram;
    Picos now;
    std::uint64_t cycles;
    std::uint64_t instructions;
    std::vector<AccessRecord> log;
    std::uint64_t logged;
    FastForwardStats stats;
};

// Runs the program once on a machine of its own.
struct ProgramRun : FastForwardTest {
    void TestBody() override {}
    Outcome collect(bool fast_forward) {
        Outcome o;
        o.result = run(fast_forward);
        o.regs = m.registers();
        o.ram.resize(kRamSize);
        m.read_bytes(kRamBase, o.ram);
        o.now = m.now();
        o.cycles = m.clock().cycles();
        o.instructions = m.clock().instructions();
        o.log = m.access_log().records();
        o.logged = m.access_log().total();
        o.stats = m.fast_forward_stats();
        return o;
    }
};

TEST(FastForwardEquivalence, FirmwareObservesTheSameWithAndWithoutIt) {
    const Outcome slow = ProgramRun().collect(false);
    const Outcome fast = ProgramRun().collect(true);
    ASSERT_EQ(slow.result.reason, StopReason::Breakpoint) << slow.result.message;
    ASSERT_EQ(fast.result.reason, StopReason::Breakpoint) << fast.result.message;
    EXPECT_EQ(slow.stats.jumps, 0u);
    EXPECT_GT(fast.stats.jumps, 12u);
    EXPECT_GT(fast.stats.skipped_cycles, fast.cycles / 2);

    EXPECT_TRUE(slow.regs == fast.regs);
    EXPECT_EQ(slow.regs.r[3], 12u);
    EXPECT_EQ(slow.ram, fast.ram);
    EXPECT_EQ(slow.now, fast.now);
    EXPECT_EQ(slow.cycles, fast.cycles);
    EXPECT_EQ(slow.instructions, fast.instructions);
    EXPECT_EQ(slow.logged, fast.logged);
    ASSERT_EQ(slow.log.size(), fast.log.size());
    for (std::size_t i = 0; i < slow.log.size(); ++i) {
        EXPECT_TRUE(slow.log[i].same_access(fast.log[i]))
            << i << ": " << format_access(slow.log[i]) << " / " << format_access(fast.log[i]);
        EXPECT_EQ(slow.log[i].count, fast.log[i].count) << i;
    }
}

TEST_F(FastForwardTest, NonRepeatableReadIsNeverSkipped) {
    // Waiting for the SysTick flag while reading SysTick VAL (which changes
    // every cycle) and dropping the value: the registers repeat, the read does not.
    // loop: ldr r1, [r0, #8]; movs r1, #0; ldrb r2, [r4]; cmp r2, #0; beq loop; bkpt
    put(kCodeBase + 0x40, {0x6881, 0x2100, 0x7822, 0x2A00, 0xD0FA, kEnd});
    put(kCodeBase + 0x0E, {0xE017});  // b 0x240
    const RunResult r = run(true, false);
    ASSERT_EQ(r.reason, StopReason::Breakpoint) << r.message;
    EXPECT_EQ(m.pc(), kCodeBase + 0x4A);
    EXPECT_EQ(m.fast_forward_stats().jumps, 0u);
}

TEST_F(FastForwardTest, SnapshotRestoresTheWholeMachine) {
    m.set_fast_forward(true);
    CpuRegisters& r = m.registers();
    m.reset();
    r.r[4] = kFlag;
    r.r[6] = kDeviceBase;
    r.r[7] = 1;
    ASSERT_EQ(m.run_for(20 * kPicosPerMicro).reason, StopReason::TimeReached);
    const MachineSnapshot snapshot = m.save();
    const Picos at = m.now();
    const RunResult first = m.run_for(kPicosPerSecond);
    const CpuRegisters regs = m.registers();
    const Picos end = m.now();
    const std::size_t records = m.access_log().records().size();

    m.restore(snapshot);
    EXPECT_EQ(m.now(), at);
    const RunResult second = m.run_for(kPicosPerSecond);
    EXPECT_EQ(first.reason, second.reason);
    EXPECT_TRUE(regs == m.registers());
    EXPECT_EQ(end, m.now());
    EXPECT_EQ(records, m.access_log().records().size());
}

}  // namespace
}  // namespace vboard::test
