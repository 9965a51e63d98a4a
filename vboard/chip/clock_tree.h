#pragma once

#include <cstdint>
#include <functional>

#include "chip/clocks.h"
#include "chip/ics.h"
#include "chip/osc.h"
#include "chip/sim.h"
#include "core/notifier.h"

namespace vboard {

// The chip's clock tree from the ICS output: core = ICS / (OUTDIV1 + 1),
// bus = core / (OUTDIV2 + 1), timer = ICS / (OUTDIV3 + 1); OSCERCLK is the
// oscillator's; the clock gates are the SIM's. It connects the oscillator to the ICS and announces
// every change that may move the core clock to its watchers (the board's core).
class ClockTree : public Clocks {
  public:
    ClockTree(Osc& osc, Ics& ics, Sim& sim);

    std::uint64_t core_hz() const override;
    std::uint64_t bus_hz() const override;
    std::uint64_t timer_hz() const override;
    std::uint64_t oscer_hz() const override { return osc_.running() ? Osc::kCrystalHz : 0; }
    const std::uint32_t& gates() const override { return sim_.scgc(); }

    // Told the core frequency after each change of the clock settings or status
    // (also when the value stays the same).
    void on_core_clock(std::function<void(std::uint64_t hz)> watcher) {
        core_clock_.watch(std::move(watcher));
    }

    // Announces the present core frequency (after a reset or a snapshot restore).
    void announce() const;

  private:
    const Osc& osc_;
    const Ics& ics_;
    const Sim& sim_;
    Notifier<std::uint64_t> core_clock_;
};

}  // namespace vboard
