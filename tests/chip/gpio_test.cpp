/*
 * Drives the GPIO and pull-up registers as firmware would and checks the resulting pin levels,
 * read-back values and diagnostics. The register blocks of a rig share one set of pins: a register
 * write changes what a block drives, and the pins settle each level from all their drivers.
 * Watchers hear of level changes with the scheduler's time, which the tests move by hand. Each
 * test starts from a fresh rig, so it can rely on the reset state.
 */
#include "chip/gpio.h"

#include <gtest/gtest.h>

#include "chip/port.h"
#include "chip/skeaz128.h"
#include "chip_test_support.h"

namespace vboard::test {
namespace {

// Keeps the level changes of the pins it watches in the order they are reported, so a test can
// compare the whole history, including the order within one time.
class Recorder : public SignalWatcher {
  public:
    void on_signal(const Signal& signal, bool level, Picos at) override {
        changes.push_back({signal.name(), level, at});
    }
    struct Change {
        std::string pin;
        bool level;
        Picos at;
        // Lets EXPECT_EQ compare whole vectors of changes.
        bool operator==(const Change&) const = default;
    };
    std::vector<Change> changes;
};

// Members are built in the order they are declared, so the scheduler, diagnostics and pins must
// stay above the blocks that are constructed from them.
struct GpioRig {
    Scheduler scheduler;
    Diagnostics diagnostics;
    Pins pins{scheduler};
    PortControl port{pins, scheduler, diagnostics};
    Gpio gpioa{Gpio::kA, pins, scheduler, diagnostics};
    Gpio gpiob{Gpio::kB, pins, scheduler, diagnostics};
    Gpio gpioc{Gpio::kC, pins, scheduler, diagnostics};

    // A read followed by a write of the value read with bits set, as the firmware's
    // set steps make them.
    void set_step(Gpio& gpio, std::uint32_t reg, std::uint32_t mask) {
        // PSOR, PCOR and PTOR read as 0, so there the write carries just the mask. PDDR reads back
        // its value, so its other bits are kept.
        gpio.write(reg, 4, *gpio.read(reg, 4) | mask);
    }
    void clear_step(Gpio& gpio, std::uint32_t reg, std::uint32_t mask) {
        // On PSOR the read gives 0, so this writes 0 and changes no pin.
        gpio.write(reg, 4, *gpio.read(reg, 4) & ~mask);
    }
    bool level(Port port_, unsigned bit) const { return pins.level(Pins::index(port_, bit)); }
};

TEST(Gpio, OutputsSetClearAndToggleThroughTheirLanes) {
    GpioRig rig;
    Recorder recorder;
    for (unsigned bit = 0; bit < 4; ++bit)
        rig.pins.pin(Pins::index(Port::C, bit)).watch(recorder);

    // PTC0..3 as outputs driven high, then low, as the driver's pairs do it.
    rig.clear_step(rig.gpioa, Gpio::offset(Gpio::kPddr), 0x000F0000);
    // The output data is still 0, so the pins start out driven low and the recorder sees no change
    // until time 10.
    rig.set_step(rig.gpioa, Gpio::offset(Gpio::kPddr), 0x000F0000);
    rig.clear_step(rig.gpioa, Gpio::offset(Gpio::kPsor), 0x000F0000);
    rig.scheduler.advance_to(10);
    rig.set_step(rig.gpioa, Gpio::offset(Gpio::kPsor), 0x000F0000);
    EXPECT_EQ(*rig.gpioa.read(Gpio::offset(Gpio::kPdor), 4), 0x000F0000u);
    EXPECT_TRUE(rig.level(Port::C, 3));
    rig.scheduler.advance_to(20);
    // Clears bits 17 and 18, PTC1 and PTC2: 0x000F0000 becomes 0x00090000, with PTC0 and PTC3
    // still high.
    rig.set_step(rig.gpioa, Gpio::offset(Gpio::kPcor), 0x00060000);
    EXPECT_EQ(*rig.gpioa.read(Gpio::offset(Gpio::kPdor), 4), 0x00090000u);

    // PTC0 toggled twice: by a word write, then by a byte write to the PTC lane.
    rig.scheduler.advance_to(30);
    rig.set_step(rig.gpioa, Gpio::offset(Gpio::kPtor), 0x00010000);
    EXPECT_FALSE(rig.level(Port::C, 0));
    // The byte at offset 2 holds bits 16 to 23, so 0x01 there is bit 16, PTC0 again.
    rig.gpioa.write(Gpio::offset(Gpio::kPtor) + 2, 1, 0x01);
    EXPECT_TRUE(rig.level(Port::C, 0));

    for (std::uint32_t reg :
         {Gpio::offset(Gpio::kPsor), Gpio::offset(Gpio::kPcor), Gpio::offset(Gpio::kPtor)})
        EXPECT_EQ(*rig.gpioa.read(reg, 4), 0u);
    using C = Recorder::Change;
    // Both toggles at time 30 must appear, though the level ends where it began. Pins changed by
    // one write are reported from the lowest bit up.
    EXPECT_EQ(recorder.changes, (std::vector<C>{{"PTC0", true, 10},
                                                {"PTC1", true, 10},
                                                {"PTC2", true, 10},
                                                {"PTC3", true, 10},
                                                {"PTC1", false, 20},
                                                {"PTC2", false, 20},
                                                {"PTC0", false, 30},
                                                {"PTC0", true, 30}}));
}

TEST(Gpio, PortsMapToBlocksAndLanes) {
    struct Case {
        // A pointer to member, because the rig it applies to is built anew for each case.
        Gpio GpioRig::*block;
        // Each port takes eight bits of its block: bit 31 is bit 7 of the fourth lane, so PTD7 in
        // GPIOA and PTH7 in GPIOB.
        std::uint32_t mask;
        Port port;
        unsigned bit;
    } cases[] = {
        {&GpioRig::gpioa, 0x00000001, Port::A, 0}, {&GpioRig::gpioa, 0x80000000, Port::D, 7},
        {&GpioRig::gpiob, 0x00000001, Port::E, 0}, {&GpioRig::gpiob, 0x80000000, Port::H, 7},
        {&GpioRig::gpioc, 0x00000080, Port::I, 7},
    };
    for (const Case& c : cases) {
        GpioRig rig;
        Gpio& gpio = rig.*c.block;
        gpio.write(Gpio::offset(Gpio::kPddr), 4, c.mask);
        gpio.write(Gpio::offset(Gpio::kPsor), 4, c.mask);
        // Looks at every pin, so a write that also reaches a wrong port fails. This relies on all
        // pins being low after reset.
        for (unsigned i = 0; i < Pins::kCount; ++i) {
            EXPECT_EQ(rig.pins.level(i), i == Pins::index(c.port, c.bit))
                << rig.pins.pin(i).name() << " for mask 0x" << std::hex << c.mask;
        }
    }
}

TEST(Gpio, PdirReadsPinsWhoseInputIsEnabled) {
    GpioRig rig;
    unsigned ptd0 = Pins::index(Port::D, 0);
    unsigned ptd1 = Pins::index(Port::D, 1);
    rig.pins.drive_external(ptd0, true, 0);
    rig.pins.drive_external(ptd1, true, 0);
    // A 1 in PIDR disables the input, so after reset PDIR reads 0 although both pins are high.
    EXPECT_EQ(*rig.gpioa.read(Gpio::offset(Gpio::kPidr), 4), 0xFFFFFFFFu);
    EXPECT_EQ(*rig.gpioa.read(Gpio::offset(Gpio::kPdir), 4), 0u);  // inputs disabled at reset

    rig.clear_step(rig.gpioa, Gpio::offset(Gpio::kPddr), 0x03000000);
    // PIDR becomes 0xFEFFFFFF. PTD1 is high too but stays masked, so PDIR shows only bit 24.
    rig.clear_step(rig.gpioa, Gpio::offset(Gpio::kPidr), 0x01000000);  // only PTD0's input
    EXPECT_EQ(*rig.gpioa.read(Gpio::offset(Gpio::kPdir), 4), 0x01000000u);
    // Byte 3 holds bits 24 to 31, so PTD0 appears as bit 0.
    EXPECT_EQ(*rig.gpioa.read(Gpio::offset(Gpio::kPdir) + 3, 1), 0x01u);

    // An output's level reads back through its enabled input.
    rig.gpioa.write(Gpio::offset(Gpio::kPddr), 4, 0x00000001);
    // Bits 0 and 24 are clear, which enables the inputs of PTA0, now an output, and PTD0, still
    // driven from outside.
    rig.gpioa.write(Gpio::offset(Gpio::kPidr), 4, 0xFEFFFFFE);
    rig.gpioa.write(Gpio::offset(Gpio::kPsor), 4, 0x00000001);
    EXPECT_EQ(*rig.gpioa.read(Gpio::offset(Gpio::kPdir), 4), 0x01000001u);
    EXPECT_TRUE(rig.gpioa.read_is_repeatable(Gpio::offset(Gpio::kPdir), 4));

    // GPIOC carries only PTI.
    rig.gpioc.write(Gpio::offset(Gpio::kPidr), 4, 0);
    // The upper 24 bits have no pins behind them, so they are dropped and read back as 0.
    rig.gpioc.write(Gpio::offset(Gpio::kPddr), 4, 0xFFFFFFFF);
    EXPECT_EQ(*rig.gpioc.read(Gpio::offset(Gpio::kPddr), 4), 0x000000FFu);
}

// Adds drivers from the weakest to the strongest, checking that each new one wins over those
// before it, then takes them away again.
TEST(Gpio, PinLevelResolvesFunctionGpioExternalPullUpLow) {
    GpioRig rig;
    unsigned pin = Pins::index(Port::D, 7);
    EXPECT_FALSE(rig.pins.level(pin));
    rig.port.write(PortControl::offset(PortControl::kPue0), 4, 0x80000000);
    EXPECT_TRUE(rig.pins.level(pin));  // pull-up
    rig.pins.drive_external(pin, false, 0);
    EXPECT_FALSE(rig.pins.level(pin));  // external driver over pull-up
    // Data before direction: the pin drives high from the moment it becomes an output. The other
    // order would first drive it low.
    rig.gpioa.write(Gpio::offset(Gpio::kPsor), 4, 0x80000000);
    rig.gpioa.write(Gpio::offset(Gpio::kPddr), 4, 0x80000000);
    EXPECT_TRUE(rig.pins.level(pin));  // GPIO output over external
    rig.pins.drive_function(pin, false, 0);
    EXPECT_FALSE(rig.pins.level(pin));  // peripheral function over all
    // std::nullopt releases the driver, while false would go on driving the pin low.
    rig.pins.drive_function(pin, std::nullopt, 0);
    rig.gpioa.write(Gpio::offset(Gpio::kPddr), 4, 0);
    rig.pins.drive_external(pin, std::nullopt, 0);
    EXPECT_TRUE(rig.pins.level(pin));  // back to the pull-up
}

TEST(Gpio, PullUpRegisterWritesReplaceTheWholeRegister) {
    GpioRig rig;
    rig.port.write(PortControl::offset(PortControl::kPue1), 4, 0x00000102);  // PTE1, PTF0
    EXPECT_TRUE(rig.level(Port::E, 1));
    EXPECT_TRUE(rig.level(Port::F, 0));
    // PTE1 and PTF0 lose their pull-ups because their bits are 0 in the new value; nothing is
    // merged with the old one.
    rig.port.write(PortControl::offset(PortControl::kPue1), 4, 0x00000001);
    EXPECT_TRUE(rig.level(Port::E, 0));
    EXPECT_FALSE(rig.level(Port::E, 1));
    EXPECT_FALSE(rig.level(Port::F, 0));
    EXPECT_EQ(*rig.port.read(PortControl::offset(PortControl::kPue1), 4), 0x00000001u);
    rig.port.write(PortControl::offset(PortControl::kPue2), 4, 0xFFFFFFFF);
    EXPECT_EQ(*rig.port.read(PortControl::offset(PortControl::kPue2), 4), 0x000000FFu);
    EXPECT_TRUE(rig.level(Port::I, 7));
    rig.port.reset();
    EXPECT_FALSE(rig.level(Port::I, 7));
}

TEST(Gpio, PdirWritesAreReportedAndIgnoredBeyondTheBlockRefused) {
    GpioRig rig;
    // The write returns true: the address belongs to the block, so the access is accepted and only
    // its value is ignored. False means that the block refuses the access, as below.
    EXPECT_TRUE(rig.gpiob.write(Gpio::offset(Gpio::kPdir), 4, 0x5));
    EXPECT_EQ(texts(rig.diagnostics),
              (std::vector<std::string>{"write to read-only register GPIOB_PDIR (value 0x5)"}));
    EXPECT_FALSE(rig.gpioa.read(0x1C, 4));
    EXPECT_FALSE(rig.port.write(0x18, 4, 0));
    // The rig's blocks know no addresses, so the base address is looked up in a whole chip.
    Machine machine;
    Skeaz128 chip(machine);
    EXPECT_EQ(chip.site_of(chip.gpio(Gpio::kC)).base, 0x400FF080u);
}

TEST(Gpio, ResetReleasesOutputsAndKeepsExternalDrivers) {
    GpioRig rig;
    unsigned ptc0 = Pins::index(Port::C, 0);
    unsigned ptd6 = Pins::index(Port::D, 6);
    rig.gpioa.write(Gpio::offset(Gpio::kPddr), 4, 0x00010000);
    rig.gpioa.write(Gpio::offset(Gpio::kPsor), 4, 0x00010000);
    rig.pins.drive_external(ptd6, true, 0);
    // The pins hold the drivers and the block holds its registers, so both are reset before the
    // checks.
    rig.pins.reset();
    rig.gpioa.reset();
    EXPECT_FALSE(rig.pins.level(ptc0));
    EXPECT_TRUE(rig.pins.level(ptd6));
    EXPECT_EQ(*rig.gpioa.read(Gpio::offset(Gpio::kPdor), 4), 0u);
}

TEST(Gpio, PinsSnapshotRestoresDriversAndLevels) {
    GpioRig rig;
    unsigned pin = Pins::index(Port::B, 2);
    rig.pins.drive_external(pin, true, 5);
    // The snapshot is opaque to the test and is only handed back to restore_state.
    std::any snapshot = rig.pins.save_state();
    rig.pins.drive_external(pin, false, 9);
    rig.pins.restore_state(snapshot);
    EXPECT_TRUE(rig.pins.level(pin));
    // The time of the last change comes back as well: 5 from the snapshot, not 9 from the change
    // made after it.
    EXPECT_EQ(rig.pins.pin(pin).last_change(), 5u);
    rig.pins.drive_external(pin, std::nullopt, 12);  // the restored driver is released
    EXPECT_FALSE(rig.pins.level(pin));
}

}  // namespace
}  // namespace vboard::test
