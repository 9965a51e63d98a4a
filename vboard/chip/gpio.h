#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "chip/peripheral.h"
#include "chip/pins.h"
#include "core/stateful.h"

namespace vboard {

struct GpioState {
    std::array<std::uint32_t, 7> regs{};

    bool operator==(const GpioState&) const = default;
};

// The registers of a block whose bits `pins` carry a pin.
constexpr std::array<Register, 7> gpio_registers(std::uint32_t pins) {
    return {{
        {"PDOR", 0x00, 4, RegisterAccess::Plain, 0, pins},
        {"PSOR", 0x04, 4, RegisterAccess::Plain, 0, 0},  // act on PDOR, read 0
        {"PCOR", 0x08, 4, RegisterAccess::Plain, 0, 0},
        {"PTOR", 0x0C, 4, RegisterAccess::Plain, 0, 0},
        {"PDIR", 0x10, 4, RegisterAccess::ReadOnly},
        {"PDDR", 0x14, 4, RegisterAccess::Plain, 0, pins},
        {"PIDR", 0x18, 4, RegisterAccess::Plain, pins, pins},  // inputs disabled
    }};
}

// One GPIO block: four ports in the byte lanes of its 32-bit registers (GPIOA:
// PTA..PTD, GPIOB: PTE..PTH, GPIOC: PTI in bits 0..7). PSOR, PCOR and PTOR set,
// clear and toggle the output data and read as 0; a PDDR 1 makes the pin an
// output driving its PDOR bit; PDIR reads the level of each pin whose input is
// enabled (PIDR 0) and 0 for the others. Pin levels change at writes, at scheduled events of
// the drivers and at the edges of a frame handed to a line at once (chip/frame_driver.h), which
// reach the pins without an event: every register reads the same until one of the first two,
// PDIR only while no such edges wait.
class Gpio : public PeripheralWith<GpioState> {
  public:
    enum Block : unsigned { kA, kB, kC };

    enum Index : unsigned { kPdor, kPsor, kPcor, kPtor, kPdir, kPddr, kPidr };
    static constexpr std::array<std::array<Register, 7>, 3> kRegisters = {
        gpio_registers(0xFFFFFFFF), gpio_registers(0xFFFFFFFF), gpio_registers(0x000000FF)};
    static constexpr std::uint32_t offset(Index i) { return kRegisters[kA][i].offset; }

    Gpio(Block block, Pins& pins, const Scheduler& scheduler, Diagnostics& diagnostics);

    void reset() override;
    // Registers and settings only, no times: it repeats when they are unchanged.
    bool repeats(const std::any& earlier, const Period&) const override {
        return unchanged_since(earlier);
    }

  private:
    bool repeatable(std::uint32_t offset, unsigned size) const override;
    std::span<std::uint32_t> values() override { return state_.regs; }
    std::uint32_t value_of(unsigned index) const override;
    void write_register(unsigned index, std::uint32_t value, std::uint32_t lanes) override;
    std::uint32_t pin_levels() const;
    void drive_pins(std::uint32_t changed);

    unsigned first_pin_;
    std::uint32_t pin_mask_;  // the bits that carry a pin
    Pins& pins_;
};

}  // namespace vboard
