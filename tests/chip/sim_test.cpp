/*
 * Exercises the register block with bus reads and writes of one, two and four bytes and compares
 * the outcome with the accessors that other models would call. A write has to show up in three
 * places: the value read back, the decoded getter and, for clock or routing registers, the
 * callback. Each test builds its own rig, so no register value carries over from one test to the
 * next.
 */
#include "chip/sim.h"

#include <gtest/gtest.h>

#include "chip_test_support.h"

namespace vboard::test {
namespace {

constexpr std::uint32_t kSrsid = offset_in(Sim::kRegisters, "SRSID");
constexpr std::uint32_t kSopt1 = offset_in(Sim::kRegisters, "SOPT1");
constexpr std::uint32_t kPinsel1 = offset_in(Sim::kRegisters, "PINSEL1");
constexpr std::uint32_t kScgc = offset_in(Sim::kRegisters, "SCGC");
constexpr std::uint32_t kClkdiv = offset_in(Sim::kRegisters, "CLKDIV");

// The scheduler and diagnostics stand before the Sim because members are built in declaration
// order and its constructor takes both.
struct SimRig {
    Scheduler scheduler;
    Diagnostics diagnostics;
    Sim sim{scheduler, diagnostics};
};

TEST(Sim, ResetValues) {
    SimRig rig;
    struct {
        std::uint32_t offset, value;
    } expected[] = {{kSrsid, 0x82}, {0x04, 0x0E},        {kSopt1, 0},          {0x0C, 0},
                    {kPinsel1, 0},  {kScgc, 0x00003000}, {kClkdiv, 0x01100000}};
    for (auto [offset, value] : expected) {
        EXPECT_EQ(*rig.sim.read(offset, 4), value) << "offset 0x" << std::hex << offset;
    }
}

TEST(Sim, GatesOpenOnlyWhenEveryBitOfTheMaskIsSet) {
    SimRig rig;
    // Both gates are open without a write because their bits are in the reset value 0x00003000.
    EXPECT_TRUE(rig.sim.gate_open(Sim::kScgcFlash | Sim::kScgcSwd));
    EXPECT_FALSE(rig.sim.gate_open(Sim::kScgcPwt));
    rig.sim.write(kScgc, 4, *rig.sim.read(kScgc, 4) | Sim::kScgcPwt);
    EXPECT_TRUE(rig.sim.gate_open(Sim::kScgcPwt));
    EXPECT_FALSE(rig.sim.gate_open(Sim::kScgcPwt | Sim::kScgcUart2));
    // A byte write to the third lane switches UART2's gate and leaves the others.
    rig.sim.write(kScgc + 2, 1, 0x40);
    EXPECT_TRUE(rig.sim.gate_open(Sim::kScgcPwt | Sim::kScgcUart2));
    EXPECT_EQ(*rig.sim.read(kScgc, 4), 0x00403010u);
    // Lanes are little-endian: of 0x00403010, the halfword at offset +2 is the upper half, 0x0040.
    EXPECT_EQ(*rig.sim.read(kScgc + 2, 2), 0x0040u);
}

TEST(Sim, DividersAndRouting) {
    SimRig rig;
    int clock_changes = 0;
    int routing_changes = 0;
    rig.sim.on_clock_change([&] { ++clock_changes; });
    rig.sim.on_routing_change([&] { ++routing_changes; });

    rig.sim.write(kClkdiv, 4, 0xFFFFFFFF);  // only OUTDIV1..3 exist
    EXPECT_EQ(*rig.sim.read(kClkdiv, 4), 0x31100000u);
    EXPECT_EQ(rig.sim.outdiv1(), 3u);
    EXPECT_EQ(rig.sim.outdiv2(), 1u);
    EXPECT_EQ(rig.sim.outdiv3(), 1u);

    rig.sim.write(kSopt1, 4, 0x20);
    rig.sim.write(kPinsel1, 4, 0x2000);
    EXPECT_EQ(rig.sim.uart_to_pwt(), 2u);
    EXPECT_EQ(rig.sim.pinsel1(), 0x2000u);
    // One CLKDIV write gives one clock callback, while SOPT1 and PINSEL1 each give a routing
    // callback. The counts are taken before reset(), so they say nothing about callbacks from a
    // reset.
    EXPECT_EQ(clock_changes, 1);
    EXPECT_EQ(routing_changes, 2);

    rig.sim.reset();
    EXPECT_EQ(rig.sim.sopt1(), 0u);
    EXPECT_EQ(*rig.sim.read(kClkdiv, 4), Sim::kClkdivReset);
}

TEST(Sim, ReadOnlyRegistersReportWritesAndBeyondTheBlockIsRefused) {
    SimRig rig;
    // A write to a read-only register still succeeds on the bus; the value is dropped and a
    // diagnostic is left. An offset past the block returns failure instead.
    EXPECT_TRUE(rig.sim.write(kSrsid, 4, 0x1234));
    EXPECT_EQ(*rig.sim.read(kSrsid, 4), Sim::kSrsidValue);
    EXPECT_TRUE(rig.sim.write(offset_in(Sim::kRegisters, "UUIDL"), 4, 1));
    EXPECT_EQ(texts(rig.diagnostics),
              (std::vector<std::string>{"write to read-only register SIM_SRSID (value 0x1234)",
                                        "write to read-only register SIM_UUIDL (value 0x1)"}));
    EXPECT_FALSE(rig.sim.read(0x28, 4));
    EXPECT_FALSE(rig.sim.write(0x28, 1, 0));
}

}  // namespace
}  // namespace vboard::test
