/*
 * Runs the SIM register block: each write is stored by the generic block first, so watchers of a
 * clock or routing change already read the new value.
 */
#include "chip/sim.h"

namespace vboard {

Sim::Sim(const Scheduler& scheduler, Diagnostics& diagnostics)
    : PeripheralWith("SIM", kRegisters, scheduler, diagnostics) {
    reset();
}

void Sim::reset() {
    reset_registers();
}

void Sim::write_register(unsigned index, std::uint32_t value, std::uint32_t lanes) {
    RegisterBlock::write_register(index, value, lanes);
    if (index == kClkdiv)
        clock_changed_.notify();
    else if (index == kSopt1 || index == kPinsel || index == kPinsel1)
        routing_changed_.notify();
}

}  // namespace vboard
