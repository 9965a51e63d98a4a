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
    if (index == kClkdiv) {
        if (clock_listener_)
            clock_listener_();
    } else if (index == kSopt1 || index == kPinsel || index == kPinsel1) {
        if (routing_listener_)
            routing_listener_();
    }
}

}  // namespace vboard
