#include "chip/gpio.h"

#include "chip/access_diagnostics.h"
#include "chip/register_lanes.h"

namespace vboard {

Gpio::Gpio(Block block, Pins& pins, const Scheduler& scheduler, Diagnostics& diagnostics)
    : name_(std::string("GPIO") + static_cast<char>('A' + block)),
      first_pin_(32 * block),
      pin_mask_(block == kC ? 0x000000FF : 0xFFFFFFFF),
      pins_(pins),
      scheduler_(scheduler),
      diagnostics_(diagnostics) {
    reset();
}

void Gpio::reset() {
    state_ = GpioState{0, 0, pin_mask_};  // inputs disabled
    drive_pins(pin_mask_);
}

std::uint32_t Gpio::pin_levels() const {
    std::uint32_t levels = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
        if (((pin_mask_ >> bit) & 1u) && pins_.level(first_pin_ + bit))
            levels |= 1u << bit;
    }
    return levels;
}

std::optional<std::uint32_t> Gpio::read(std::uint32_t offset, unsigned size) {
    return peek(offset, size);
}

std::optional<std::uint32_t> Gpio::peek(std::uint32_t offset, unsigned size) const {
    if (offset + size > kSize)
        return std::nullopt;
    LaneAccess access = LaneAccess::of(offset, size);
    switch (access.reg) {
        case kPdor:
            return access.extract(state_.pdor);
        case kPdir:
            return access.extract(pin_levels() & ~state_.pidr);
        case kPddr:
            return access.extract(state_.pddr);
        case kPidr:
            return access.extract(state_.pidr);
        default:
            return 0;  // PSOR, PCOR, PTOR
    }
}

bool Gpio::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (offset + size > kSize)
        return false;
    LaneAccess access = LaneAccess::of(offset, size);
    std::uint32_t bits = access.place(value) & pin_mask_;
    GpioState before = state_;
    switch (access.reg) {
        case kPdor:
            state_.pdor = access.merge(state_.pdor, value) & pin_mask_;
            break;
        case kPsor:
            state_.pdor |= bits;
            break;
        case kPcor:
            state_.pdor &= ~bits;
            break;
        case kPtor:
            state_.pdor ^= bits;
            break;
        case kPdir:
            report_read_only_write(diagnostics_, scheduler_.now(), name_ + "_PDIR", value);
            return true;
        case kPddr:
            state_.pddr = access.merge(state_.pddr, value) & pin_mask_;
            break;
        default:
            state_.pidr = access.merge(state_.pidr, value) & pin_mask_;
            return true;
    }
    std::uint32_t changed = (before.pdor ^ state_.pdor) | (before.pddr ^ state_.pddr);
    drive_pins(changed);
    return true;
}

// Pin levels change only at writes and at scheduled events of the drivers, so
// every register reads the same until one of them.
bool Gpio::read_is_repeatable(std::uint32_t, unsigned) const {
    return true;
}

void Gpio::drive_pins(std::uint32_t changed) {
    for (unsigned bit = 0; bit < 32; ++bit) {
        if (!((changed >> bit) & 1u))
            continue;
        std::optional<bool> level;
        if ((state_.pddr >> bit) & 1u)
            level = ((state_.pdor >> bit) & 1u) != 0;
        pins_.drive_gpio(first_pin_ + bit, level, scheduler_.now());
    }
}

}  // namespace vboard
