#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chip/clocks.h"
#include "core/diagnostics.h"
#include "core/scheduler.h"

namespace vboard {

// A write to a register that only reads: the write is ignored and reported.
void report_read_only_write(Diagnostics& diagnostics, Picos at, std::string_view reg,
                            std::uint32_t value);

// The SIM_SCGC clock gate in front of a block. While the gate is off the block
// answers no access: the access is reported and refused, so the bus signals an
// error and the core takes HardFault.
class ClockGate {
  public:
    ClockGate(std::string block, std::uint32_t scgc_mask, std::string gate_name,
              const Clocks& clocks, const Scheduler& scheduler, Diagnostics& diagnostics)
        : block_(std::move(block)),
          mask_(scgc_mask),
          gate_name_(std::move(gate_name)),
          gates_(clocks.gates()),
          scheduler_(scheduler),
          diagnostics_(diagnostics) {}

    bool open() const { return Clocks::open_in(gates_, mask_); }

    // True when the access may proceed; otherwise reports it.
    bool admits(std::uint32_t offset, bool is_write) const {
        return open() || refuse(offset, is_write);
    }

  private:
    bool refuse(std::uint32_t offset, bool is_write) const;  // reports; false

    std::string block_;
    std::uint32_t mask_;
    std::string gate_name_;
    const std::uint32_t& gates_;  // SIM_SCGC (Clocks::gates)
    const Scheduler& scheduler_;
    Diagnostics& diagnostics_;
};

}  // namespace vboard
