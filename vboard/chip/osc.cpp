#include "chip/osc.h"

namespace vboard {

namespace {

constexpr std::uint32_t kStartup = 0;  // event tag
// The bits whose change restarts the oscillator.
constexpr std::uint8_t kOscillatorBits = Osc::kOscen | Osc::kOscos | Osc::kRange | Osc::kHgo;

}  // namespace

Osc::Osc(Scheduler& scheduler, Diagnostics& diagnostics)
    : PeripheralWith("OSC", kRegisters, scheduler, diagnostics), scheduler_(scheduler) {
    reset();
}

void Osc::reset() {
    scheduler_.cancel(*this, kStartup);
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
    if (((old ^ cr) & kOscillatorBits) == 0)
        return;
    state_.running = false;
    scheduler_.cancel(*this, kStartup);
    if ((cr & kOscen) && (cr & kOscos)) {
        scheduler_.schedule(scheduler_.now() + kStartupTime, *this, kStartup);
    }
    changed();
}

void Osc::on_event(std::uint32_t, Picos) {
    state_.running = true;
    changed();
}

}  // namespace vboard
