/*
 * Models the crystal's start as a single delay: changing a relevant CR bit stops the oscillator
 * and, with OSCEN and OSCOS both set, arms the startup timer. Watchers are told at the stop and
 * again when the timer fires.
 */
#include "chip/osc.h"

namespace vboard {

namespace {

// The bits whose change restarts the oscillator.
constexpr std::uint8_t kOscillatorBits = Osc::kOscen | Osc::kOscos | Osc::kRange | Osc::kHgo;

}  // namespace

Osc::Osc(Scheduler& scheduler, Diagnostics& diagnostics)
    : PeripheralWith("OSC", kRegisters, scheduler, diagnostics), scheduler_(scheduler) {
    reset();
}

void Osc::reset() {
    startup_.cancel();
    state_ = OscState{};
    reset_registers();
}

std::uint32_t Osc::value_of(unsigned) const {
    return state_.regs[kCr] | (state_.running ? kOscinit : 0);
}

void Osc::write_register(unsigned index, std::uint32_t value, std::uint32_t lanes) {
    const std::uint32_t old = state_.regs[kCr];
    RegisterBlock::write_register(index, value, lanes);
    const std::uint32_t cr = state_.regs[kCr];
    // A write that changes OSCSTEN alone, such as 0x90 to 0xB0, leaves the oscillator running or
    // its startup wait intact.
    if (((old ^ cr) & kOscillatorBits) == 0)
        return;
    state_.running = false;
    startup_.cancel();
    if ((cr & kOscen) && (cr & kOscos)) {
        startup_.schedule(scheduler_.now() + kStartupTime);
    }
    changed();
}

void Osc::started() {
    state_.running = true;
    changed();
}

}  // namespace vboard
