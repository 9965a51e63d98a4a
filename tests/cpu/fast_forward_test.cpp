#include <vector>

#include "assembler_fixture.h"
#include "run_outcome.h"

namespace vboard::test {
namespace {

// A register block like a transmitter: writing offset 4 clears the ready bit
// of the status register (offset 0) and sets it again after a fixed delay.
// Reading the status changes nothing, so polling it is repeatable.
class DelayedReady : public Device {
  public:
    explicit DelayedReady(Scheduler& s) : scheduler_(s) {}
    std::string_view name() const override { return "DelayedReady"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override {
        return peek(offset, size);
    }
    std::optional<std::uint32_t> peek(std::uint32_t offset, unsigned) const override {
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

struct OutcomeWithStats : RunOutcome {
    FastForwardStats stats;
};

// Runs the program once on a machine of its own.
struct ProgramRun : FastForwardTest {
    void TestBody() override {}
    OutcomeWithStats collect(bool fast_forward) {
        const RunResult result = run(fast_forward);
        OutcomeWithStats o{outcome_of(m, result), m.fast_forward_stats()};
        return o;
    }
};

TEST(FastForwardEquivalence, FirmwareObservesTheSameWithAndWithoutIt) {
    const OutcomeWithStats slow = ProgramRun().collect(false);
    const OutcomeWithStats fast = ProgramRun().collect(true);
    ASSERT_EQ(slow.result.reason, StopReason::Breakpoint) << slow.result.message;
    ASSERT_EQ(fast.result.reason, StopReason::Breakpoint) << fast.result.message;
    EXPECT_EQ(slow.stats.jumps, 0u);
    EXPECT_GT(fast.stats.jumps, 12u);
    EXPECT_GT(fast.stats.skipped_cycles, fast.cycles / 2);

    EXPECT_EQ(slow.regs.r[3], 12u);
    expect_same_outcome(slow, fast);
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

// An event that comes back every kPeriod and changes nothing the core can read.
class Ticker {
  public:
    explicit Ticker(Scheduler& s)
        : timer_(s, [this](Picos due) {
              ++fired;
              timer_.schedule(due + kPeriod);
          }) {
        timer_.schedule(kPeriod);
    }

    static constexpr Picos kPeriod = 25 * kPicosPerMicro;  // 1000 cycles at 40 MHz
    unsigned fired = 0;

  private:
    Timer timer_;
};

// A loop that reads only RAM, waiting for a flag nobody sets, with a ticker's events.
struct RamLoopRun : MachineTest {
    void TestBody() override {}
    RunOutcome collect(bool fast_forward) {
        Ticker ticker(m.scheduler());
        put(kCodeBase, {0x7820, 0x2800, 0xD0FC});  // loop: ldrb r0, [r4]; cmp r0, #0; beq loop
        m.set_fast_forward(fast_forward);
        m.reset();
        m.set_reg(4, kDataBase);
        const RunOutcome o = outcome_of(m, m.run_for(kPicosPerMilli));
        fired = ticker.fired;
        executed = o.cycles - m.fast_forward_stats().skipped_cycles;
        return o;
    }
    unsigned fired = 0;
    std::uint64_t executed = 0;  // cycles not jumped over
};

// Such a loop is proved idle again by the one pass an event falls into (events change
// registers, never RAM): about one 5-cycle pass runs per event. With the candidate lost at
// every event it would be three.
TEST(FastForwardOverEvents, LoopReadingOnlyRamRunsOnePassPerEvent) {
    RamLoopRun slow, fast;
    const RunOutcome stepped = slow.collect(false);
    const RunOutcome jumped = fast.collect(true);
    EXPECT_EQ(stepped.result.reason, StopReason::TimeReached);
    expect_same_outcome(jumped, stepped);
    ASSERT_EQ(fast.fired, 40u);
    EXPECT_LE(fast.executed, 5u * (fast.fired + 4));
}

// A status register that reads 0 in bit 0 for ever and, when it toggles, flips bit 1 at each
// of its own events; its reads are repeatable.
class TickingStatus : public Device {
  public:
    TickingStatus(Scheduler& s, bool toggles)
        : timer_(s, [this, toggles](Picos due) {
              ++fired;
              value_ ^= toggles ? 2u : 0u;
              timer_.schedule(due + kPeriod);
          }) {
        timer_.schedule(kPeriod);
    }
    std::string_view name() const override { return "TickingStatus"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override {
        return peek(offset, size);
    }
    std::optional<std::uint32_t> peek(std::uint32_t, unsigned) const override { return value_; }
    bool write(std::uint32_t, unsigned, std::uint32_t) override { return true; }
    bool read_is_repeatable(std::uint32_t, unsigned) const override { return true; }

    static constexpr Picos kPeriod = 25 * kPicosPerMicro + 7;  // not whole cycles at 40 MHz
    unsigned fired = 0;

  private:
    std::uint32_t value_ = 0;
    Timer timer_;
};

// A loop polling that register for bit 0 (ldr r0, [r6]; tst r0, r7; beq loop: 5 cycles).
struct PollingLoopRun : MachineTest {
    void TestBody() override {}
    RunOutcome collect(bool fast_forward, bool toggles) {
        TickingStatus status(m.scheduler(), toggles);
        m.attach(kDeviceBase, 4, status);
        put(kCodeBase, {0x6830, 0x4238, 0xD0FC});
        m.set_fast_forward(fast_forward);
        m.reset();
        m.set_reg(6, kDeviceBase);
        m.set_reg(7, 1);
        const RunOutcome o = outcome_of(m, m.run_for(kPicosPerMilli));
        fired = status.fired;
        executed = o.cycles - m.fast_forward_stats().skipped_cycles;
        return o;
    }
    unsigned fired = 0;
    std::uint64_t executed = 0;
};

// The pass an event falls into proves the loop idle again when its read returns now what it
// returned (one pass per event, its read a repeat of the log's last record). When the event
// changed the value read, and with it the loop's registers, the pass after it proves the loop
// idle from its new registers: two or three passes per event, without the back-off of a loop
// whose registers change every pass. The access log, registers and times are those of the
// loop run pass by pass.
TEST(FastForwardOverEvents, PollingLoopRunsOnePassPerEventThatChangesNothingItReads) {
    struct Case {
        bool toggles;
        std::uint64_t passes_per_event;
    };
    for (const Case c : {Case{false, 1}, Case{true, 3}}) {
        SCOPED_TRACE(c.toggles ? "the event changes the value read" : "it does not");
        PollingLoopRun slow, fast;
        const RunOutcome stepped = slow.collect(false, c.toggles);
        const RunOutcome jumped = fast.collect(true, c.toggles);
        EXPECT_EQ(stepped.result.reason, StopReason::TimeReached);
        expect_same_outcome(jumped, stepped);
        ASSERT_EQ(fast.fired, 39u);
        EXPECT_LE(fast.executed, 5u * c.passes_per_event * (fast.fired + 4));
    }
}

}  // namespace
}  // namespace vboard::test
