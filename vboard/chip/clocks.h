#pragma once

#include <cstdint>

namespace vboard {

// The chip's clock tree as the peripheral models see it: frequencies derived
// from the ICS, OSC and SIM registers at this moment, and the SIM's clock gates.
class Clocks {
  public:
    virtual std::uint64_t core_hz() const = 0;   // ICS output / (OUTDIV1 + 1)
    virtual std::uint64_t bus_hz() const = 0;    // core clock / (OUTDIV2 + 1); UART, PIT
    virtual std::uint64_t timer_hz() const = 0;  // ICS output / (OUTDIV3 + 1); PWT
    virtual std::uint64_t oscer_hz() const = 0;  // OSCERCLK: the crystal once OSC runs, else 0
    // SIM_SCGC, the clock gates: a gate is open while all its bits are set. The register
    // itself, which stays where it is while the clocks exist, so that a gate asks it directly.
    virtual const std::uint32_t& gates() const = 0;
    static bool open_in(std::uint32_t gates, std::uint32_t scgc_mask) {
        return (gates & scgc_mask) == scgc_mask;
    }

  protected:
    ~Clocks() = default;
};

}  // namespace vboard
