/*
 * Runs a Pit on simulated time and checks its down-counting, time-out flags, interrupt lines and
 * clock gating through register accesses. Each test builds its own PitRig, starts a channel
 * through it, moves the scheduler to chosen instants and compares registers and line levels there.
 * Expected values follow from 50 ns a count, with a period of LDVAL + 1 counts.
 */
#include "chip/pit.h"

#include <gtest/gtest.h>

#include "chip_test_support.h"

namespace vboard::test {
namespace {

constexpr std::uint32_t kMcr = offset_in(Pit::kRegisters, "MCR");
// Each channel's registers form a block of kChannelRegisters table entries, so stepping n blocks
// from a channel 0 index gives the same register of channel n.
constexpr std::uint32_t channel(Pit::Index reg, unsigned n) {
    return Pit::kRegisters[reg + n * Pit::kChannelRegisters].offset;
}
constexpr std::uint32_t ldval(unsigned n) {
    return channel(Pit::kLdval0, n);
}
constexpr std::uint32_t cval(unsigned n) {
    return channel(Pit::kCval0, n);
}
constexpr std::uint32_t tctrl(unsigned n) {
    return channel(Pit::kTctrl0, n);
}
constexpr std::uint32_t tflg(unsigned n) {
    return channel(Pit::kTflg0, n);
}

struct PitRig {
    // The scheduler, clocks and diagnostics come before the PIT because members are built in
    // declaration order and its constructor takes all three.
    Scheduler scheduler;
    Diagnostics diagnostics;
    FakeClocks clocks;  // bus 20 MHz: 50 ns a count
    FakeInterruptLines irqs;
    Pit pit{scheduler, clocks, diagnostics};

    // Wired as the chip wires the PIT: interrupt lines 22 and 23, clock gate SIM_SCGC_PIT.
    PitRig() {
        pit.irq_outputs()[0].connect(irqs, 22);
        pit.irq_outputs()[1].connect(irqs, 23);
        pit.set_gate(clocks, Sim::kScgcPit);
    }

    // Channel n running with LDVAL, interrupt enabled.
    void start(unsigned n, std::uint32_t load) {
        // Clearing MCR enables the module, and TCTRL comes last so that the channel starts with
        // its load value already in place.
        pit.write(kMcr, 4, 0);
        pit.write(ldval(n), 4, load);
        pit.write(tctrl(n), 4, 0x3);
    }
    // Dereferences the read's result, so it is only for accesses that succeed: the clock gate must
    // be on.
    std::uint32_t reg(std::uint32_t offset) { return *pit.read(offset, 4); }
};

TEST(Pit, CountsDownAtTheBusClockAndFlagsEachTimeOut) {
    PitRig rig;
    EXPECT_EQ(rig.reg(kMcr), 0x2u);  // module disabled at reset
    rig.start(0, 999);               // 1000 counts = 50 us
    EXPECT_EQ(rig.reg(cval(0)), 999u);
    EXPECT_FALSE(rig.pit.read_is_repeatable(cval(0), 4));
    // 25 us is 500 counts, so the counter stands at 999 - 500 = 499.
    run_until(rig.scheduler, us(25));
    EXPECT_EQ(rig.reg(cval(0)), 499u);
    run_until(rig.scheduler, us(50) - 1);
    EXPECT_EQ(rig.reg(tflg(0)), 0u);
    EXPECT_FALSE(rig.irqs.levels[22]);
    run_until(rig.scheduler, us(50));
    EXPECT_EQ(rig.reg(tflg(0)), 1u);
    EXPECT_TRUE(rig.irqs.levels[22]);
    EXPECT_EQ(rig.reg(cval(0)), 999u);  // reloaded

    // The firmware's acknowledgement: read, write back with TIF set.
    rig.pit.write(tflg(0), 4, rig.reg(tflg(0)) | 1);
    EXPECT_EQ(rig.reg(tflg(0)), 0u);
    EXPECT_FALSE(rig.irqs.levels[22]);
    rig.pit.write(tflg(0), 4, 0);  // writing 0 changes nothing
    // The channel keeps running after a time-out, so the second flag comes at 100 us without
    // another start.
    run_until(rig.scheduler, us(100));
    EXPECT_EQ(rig.reg(tflg(0)), 1u);
    rig.pit.write(tflg(0), 4, 0);
    EXPECT_EQ(rig.reg(tflg(0)), 1u);
}

TEST(Pit, ChannelOneHasItsOwnLineAndANewLoadValueWaitsForTheReload) {
    PitRig rig;
    rig.start(1, 99);  // 5 us
    run_until(rig.scheduler, us(2));
    rig.pit.write(ldval(1), 4, 199);  // 10 us from the next period on
    run_until(rig.scheduler, us(5));
    EXPECT_TRUE(rig.irqs.levels[23]);
    EXPECT_FALSE(rig.irqs.levels[22]);
    rig.pit.write(tflg(1), 4, 1);
    // The reload at 5 us takes up 199, and 200 counts of 50 ns put the next time-out at 15 us.
    run_until(rig.scheduler, us(15) - 1);
    EXPECT_EQ(rig.reg(tflg(1)), 0u);
    run_until(rig.scheduler, us(15));
    EXPECT_EQ(rig.reg(tflg(1)), 1u);

    // Without TIE the flag is set but the line stays low.
    rig.pit.write(tctrl(1), 4, 0x1);
    EXPECT_FALSE(rig.irqs.levels[23]);
    EXPECT_EQ(rig.reg(tflg(1)), 1u);
}

TEST(Pit, StopsWithTheChannelOrTheModuleAndRestartsFromTheLoadValue) {
    PitRig rig;
    rig.start(0, 999);
    run_until(rig.scheduler, us(10));
    rig.pit.write(kMcr, 4, 0x2);
    // 10 us is 200 counts, so the stopped counter holds 999 - 200 = 799 and reads of it become
    // repeatable.
    EXPECT_EQ(rig.reg(cval(0)), 799u);
    EXPECT_TRUE(rig.pit.read_is_repeatable(cval(0), 4));
    run_until(rig.scheduler, ms(1));
    EXPECT_EQ(rig.reg(tflg(0)), 0u);
    rig.pit.write(kMcr, 4, 0);  // restarts the full period
    run_until(rig.scheduler, ms(1) + us(50));
    EXPECT_EQ(rig.reg(tflg(0)), 1u);
}

TEST(Pit, RefusesAccessWhileItsClockGateIsOff) {
    PitRig rig;
    rig.clocks.scgc = 0;
    EXPECT_FALSE(rig.pit.read(tflg(1), 4));
    EXPECT_FALSE(rig.pit.write(tflg(1), 4, 1));
    EXPECT_EQ(texts(rig.diagnostics),
              (std::vector<std::string>{
                  "read of PIT+0x11C with its clock gate off (SIM_SCGC_PIT): bus error",
                  "write of PIT+0x11C with its clock gate off (SIM_SCGC_PIT): bus error"}));
    rig.clocks.scgc = 0x2;
    EXPECT_TRUE(rig.pit.read(tflg(1), 4));
    EXPECT_FALSE(rig.pit.read(0x0E0, 4));  // the lifetime timer is not there
    // The write is accepted on the bus, unlike one with the gate off; that the register is
    // read-only shows in the diagnostic.
    EXPECT_TRUE(rig.pit.write(cval(0), 4, 5));
    EXPECT_EQ(texts(rig.diagnostics).back(), "write to read-only register PIT_CVAL0 (value 0x5)");
}

}  // namespace
}  // namespace vboard::test
