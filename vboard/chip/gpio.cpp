/*
 * Translates accesses to one block's registers into pin drives and levels. A write updates the
 * stored data or direction, and the bits that then differ from before go to Pins as a level or a
 * release. Reads of PDIR take the levels from Pins when they happen, so no copy of the inputs can
 * go stale.
 */
#include "chip/gpio.h"

namespace vboard {

Gpio::Gpio(Block block, Pins& pins, const Scheduler& scheduler, Diagnostics& diagnostics)
    : PeripheralWith(std::string("GPIO") + static_cast<char>('A' + block), kRegisters[block],
                     scheduler, diagnostics),
      first_pin_(32 * block),
      pin_mask_(kRegisters[block][kPdor].writable),
      pins_(pins) {
    reset();
}

void Gpio::reset() {
    reset_registers();
    // Names every pin of the block, not just changed ones: with PDDR back at 0 each is released.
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

bool Gpio::repeatable(std::uint32_t at, unsigned size) const {
    const Register& pdir = kRegisters[kA][kPdir];
    // True where the access overlaps PDIR: 2 bytes at 0x12 do, 4 bytes at 0x14 do not. The offsets
    // of block A serve all blocks, which differ in their masks alone.
    const bool reads_pdir = at < pdir.offset + pdir.width && at + size > pdir.offset;
    return !(reads_pdir && scheduler_.deferred_pending());
}

std::uint32_t Gpio::value_of(unsigned index) const {
    return index == kPdir ? pin_levels() & ~state_.regs[kPidr] : state_.regs[index];
}

void Gpio::write_register(unsigned index, std::uint32_t value, std::uint32_t lanes) {
    std::uint32_t& pdor = state_.regs[kPdor];
    const std::uint32_t pdor_before = pdor, pddr_before = state_.regs[kPddr];
    // Bits without a pin are dropped: 0x1FF written to PSOR of the third block sets 0xFF.
    const std::uint32_t bits = value & pin_mask_;
    switch (index) {
        case kPsor:
            pdor |= bits;
            break;
        case kPcor:
            pdor &= ~bits;
            break;
        case kPtor:
            pdor ^= bits;
            break;
        default:
            RegisterBlock::write_register(index, value, lanes);
            break;
    }
    drive_pins((pdor_before ^ pdor) | (pddr_before ^ state_.regs[kPddr]));
}

void Gpio::drive_pins(std::uint32_t changed) {
    for (unsigned bit = 0; bit < 32; ++bit) {
        if (!((changed >> bit) & 1u))
            continue;
        std::optional<bool> level;
        if ((state_.regs[kPddr] >> bit) & 1u)
            level = ((state_.regs[kPdor] >> bit) & 1u) != 0;
        pins_.drive_gpio(first_pin_ + bit, level, scheduler_.now());
    }
}

}  // namespace vboard
