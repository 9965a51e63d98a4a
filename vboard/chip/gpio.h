#pragma once

#include <cstdint>
#include <string>

#include "chip/pins.h"
#include "core/device.h"
#include "core/diagnostics.h"
#include "core/scheduler.h"
#include "core/stateful.h"

namespace vboard {

struct GpioState {
    std::uint32_t pdor = 0;
    std::uint32_t pddr = 0;
    std::uint32_t pidr = 0;
};

// One GPIO block: four ports in the byte lanes of its 32-bit registers (GPIOA:
// PTA..PTD, GPIOB: PTE..PTH, GPIOC: PTI in bits 0..7). PSOR, PCOR and PTOR set,
// clear and toggle the output data and read as 0; a PDDR 1 makes the pin an
// output driving its PDOR bit; PDIR reads the level of each pin whose input is
// enabled (PIDR 0) and 0 for the others.
class Gpio : public Device, public StatefulAs<GpioState> {
  public:
    enum Block : unsigned { kA, kB, kC };

    static constexpr std::uint32_t kSize = 0x1C;
    // Register offsets.
    static constexpr std::uint32_t kPdor = 0x00, kPsor = 0x04, kPcor = 0x08, kPtor = 0x0C,
                                   kPdir = 0x10, kPddr = 0x14, kPidr = 0x18;
    static constexpr std::uint32_t base_of(Block block) { return 0x400FF000 + 0x40 * block; }

    Gpio(Block block, Pins& pins, const Scheduler& scheduler, Diagnostics& diagnostics);

    void reset();

    std::string_view name() const override { return name_; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
    bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset, unsigned size) const override;
    bool read_is_repeatable(std::uint32_t offset, unsigned size) const override;

  private:
    std::uint32_t pin_levels() const;
    void drive_pins(std::uint32_t changed);

    std::string name_;
    unsigned first_pin_;
    std::uint32_t pin_mask_;  // the bits that carry a pin
    Pins& pins_;
    const Scheduler& scheduler_;
    Diagnostics& diagnostics_;
};

}  // namespace vboard
