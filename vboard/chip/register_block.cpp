#include "chip/register_block.h"

#include <fmt/format.h>

#include <stdexcept>

namespace vboard {

namespace {
std::uint32_t byte_mask(unsigned bytes) {
    return bytes >= 4 ? 0xFFFFFFFF : (std::uint32_t{1} << (8 * bytes)) - 1;
}
}  // namespace

RegisterBlock::RegisterBlock(std::string name, std::span<const Register> registers,
                             const Scheduler& scheduler, Diagnostics& diagnostics)
    : scheduler_(scheduler),
      diagnostics_(diagnostics),
      name_(std::move(name)),
      registers_(registers) {}

void RegisterBlock::set_gate(const Clocks& clocks, std::uint32_t mask) {
    gate_.emplace(name_, mask, "SIM_SCGC_" + name_, clocks, scheduler_, diagnostics_);
}

std::uint32_t RegisterBlock::offset_of(std::string_view reg) const {
    for (const Register& r : registers_) {
        if (r.name == reg)
            return r.offset;
    }
    throw std::invalid_argument(fmt::format("{} has no register {}", name_, reg));
}

void RegisterBlock::reset_registers() {
    std::span<std::uint32_t> v = values();
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = registers_[i].reset;
}

std::optional<RegisterBlock::Parts> RegisterBlock::split(std::uint32_t offset,
                                                         unsigned size) const {
    Parts parts;
    for (unsigned b = 0; b < size;) {
        const Register* r = register_holding(registers_, offset + b);
        if (!r)
            return std::nullopt;
        const unsigned in_register = offset + b - r->offset;
        const unsigned n = std::min(size - b, r->width - in_register);
        parts.part[parts.count++] = {static_cast<unsigned>(r - registers_.data()), 8 * in_register,
                                     8 * b, byte_mask(n) << (8 * in_register)};
        b += n;
    }
    return parts;
}

std::uint32_t RegisterBlock::compose(const Parts& parts) const {
    std::uint32_t value = 0;
    for (const Part& p : parts)
        value |= ((value_of(p.index) & p.lanes) >> p.register_shift) << p.access_shift;
    return value;
}

std::optional<std::uint32_t> RegisterBlock::read(std::uint32_t offset, unsigned size) {
    const std::optional<Parts> parts = split(offset, size);
    if (!parts || (gate_ && !gate_->admits(offset, false)))
        return std::nullopt;
    const std::uint32_t value = compose(*parts);
    for (const Part& p : *parts)
        after_read(p.index, p.lanes);
    return value;
}

std::optional<std::uint32_t> RegisterBlock::peek(std::uint32_t offset, unsigned size) const {
    const std::optional<Parts> parts = split(offset, size);
    if (!parts || (gate_ && !gate_->open()))
        return std::nullopt;
    return compose(*parts);
}

bool RegisterBlock::read_is_repeatable(std::uint32_t offset, unsigned size) const {
    return split(offset, size) && (!gate_ || gate_->open()) && repeatable(offset, size);
}

bool RegisterBlock::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (!split(offset, size) || (gate_ && !gate_->admits(offset, true)))
        return false;
    write_access(offset, size, value);
    return true;
}

void RegisterBlock::write_access(std::uint32_t offset, unsigned size, std::uint32_t value) {
    const Parts parts = *split(offset, size);
    for (const Part& p : parts) {
        const Register& r = registers_[p.index];
        // An access within one register is reported with the value as written.
        const std::uint32_t part =
            parts.count == 1 ? value : (value >> p.access_shift) & (p.lanes >> p.register_shift);
        if (r.access == RegisterAccess::ReadOnly) {
            report_read_only_write(diagnostics_, scheduler_.now(),
                                   fmt::format("{}_{}", name_, r.name), part);
            continue;
        }
        write_register(p.index, (part << p.register_shift) & p.lanes, p.lanes);
    }
}

void RegisterBlock::write_register(unsigned index, std::uint32_t value, std::uint32_t lanes) {
    std::uint32_t& stored = values()[index];
    stored = ((stored & ~lanes) | value) & registers_[index].writable;
}

std::string RegisterBlock::register_name(std::uint32_t offset, unsigned size) const {
    return register_name_in(registers_, name_, offset, size);
}

}  // namespace vboard
