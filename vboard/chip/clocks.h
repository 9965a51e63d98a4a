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
    virtual bool gate_open(std::uint32_t scgc_mask) const = 0;  // SIM_SCGC bits all set

  protected:
    ~Clocks() = default;
};

}  // namespace vboard
