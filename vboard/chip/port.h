#pragma once

#include <array>
#include <cstdint>

#include "chip/peripheral.h"
#include "chip/pins.h"
#include "core/stateful.h"

namespace vboard {

struct PortState {
    std::array<std::uint32_t, 6> regs{};

    bool operator==(const PortState&) const = default;
};

// The port control block: the pull-up enables PUE0..PUE2 act on the pins; the
// input filters (IOFLT0/1) and high-drive enables (HDRVE) are kept as written.
// Its reset puts the pins into theirs first (the chip's drivers released).
class PortControl : public PeripheralWith<PortState> {
  public:
    // PUE0..PUE2: the pull-ups of the pins in the layouts of GPIOA, GPIOB and GPIOC.
    enum Index : unsigned { kIoflt0, kIoflt1, kPue0, kPue1, kPue2, kHdrve };
    static constexpr Register kRegisters[] = {
        {"IOFLT0", 0x00, 4},
        {"IOFLT1", 0x04, 4},
        {"PUE0", 0x08, 4},
        {"PUE1", 0x0C, 4},
        {"PUE2", 0x10, 4, RegisterAccess::Plain, 0, 0x000000FF},   // PTI only
        {"HDRVE", 0x14, 4, RegisterAccess::Plain, 0, 0x000000FF},  // eight pins
    };
    static constexpr std::uint32_t offset(Index i) { return kRegisters[i].offset; }

    PortControl(Pins& pins, const Scheduler& scheduler, Diagnostics& diagnostics);

    void reset() override;
    // Registers and settings only, no times: it repeats when they are unchanged.
    bool repeats(const std::any& earlier, const Period&) const override {
        return unchanged_since(earlier);
    }

  private:
    std::span<std::uint32_t> values() override { return state_.regs; }
    void write_register(unsigned index, std::uint32_t value, std::uint32_t lanes) override;
    void apply_pullups();

    Pins& pins_;
};

}  // namespace vboard
