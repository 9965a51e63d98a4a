/*
 * Stores the port registers and passes the pull-up enables on to the pins, after each write to a
 * PUE register and at reset, once the registers hold their reset values.
 */
#include "chip/port.h"

namespace vboard {

PortControl::PortControl(Pins& pins, const Scheduler& scheduler, Diagnostics& diagnostics)
    : PeripheralWith("PORT", kRegisters, scheduler, diagnostics), pins_(pins) {
    reset();
}

void PortControl::reset() {
    pins_.reset();
    reset_registers();
    apply_pullups();
}

void PortControl::write_register(unsigned index, std::uint32_t value, std::uint32_t lanes) {
    RegisterBlock::write_register(index, value, lanes);
    if (index >= kPue0 && index <= kPue2)
        apply_pullups();
}

void PortControl::apply_pullups() {
    for (unsigned i = 0; i < Pins::kCount; ++i) {
        // Pin 37, for example, takes bit 5 of PUE1.
        pins_.set_pullup(i, (state_.regs[kPue0 + i / 32] >> (i % 32)) & 1u, scheduler_.now());
    }
}

}  // namespace vboard
