/*
 * Serves bus accesses to a register table through a map from byte offsets to table indexes. An
 * access first settles the scheduler's deferred work and lets the model catch up, then is matched
 * to registers and checked against the clock gate before any hook sees it. Reads take value_of and
 * then run after_read, which a peek leaves out; writes are cut into one write_register call for
 * each writable register reached. An access within one register takes a short path, others are
 * split into parts.
 */
#include "chip/register_block.h"

#include <fmt/format.h>

namespace vboard {

namespace {
std::uint32_t byte_mask(unsigned bytes) {
    // Four bytes are a case of their own because shifting a 32-bit value by 32 is undefined; two
    // bytes give 0xFFFF.
    return bytes >= 4 ? 0xFFFFFFFF : (std::uint32_t{1} << (8 * bytes)) - 1;
}
}  // namespace

RegisterBlock::RegisterBlock(std::string name, std::span<const Register> registers,
                             const Scheduler& scheduler, Diagnostics& diagnostics)
    : scheduler_(scheduler),
      diagnostics_(diagnostics),
      name_(std::move(name)),
      registers_(registers) {
    for (std::size_t i = 0; i < registers_.size(); ++i) {
        const Register& r = registers_[i];
        if (r.access == RegisterAccess::Pair)
            continue;
        // Gaps between registers are filled with kNoRegister, so accesses to them are refused.
        // Since 0xFF is that marker, table indexes must stay below it.
        if (register_of_byte_.size() < r.offset + r.width)
            register_of_byte_.resize(r.offset + r.width, kNoRegister);
        for (unsigned b = 0; b < r.width; ++b)
            register_of_byte_[r.offset + b] = static_cast<std::uint8_t>(i);
    }
}

void RegisterBlock::set_gate(const Clocks& clocks, std::uint32_t mask) {
    gate_.emplace(name_, mask, "SIM_SCGC_" + name_, clocks, scheduler_, diagnostics_);
}

void RegisterBlock::reset_registers() {
    std::span<std::uint32_t> v = values();
    // This bypasses write_register, so a model whose registers act on something else must apply
    // the reset values itself, as PortControl does with its pull-ups. Without stored values
    // nothing happens.
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = registers_[i].reset;
}

[[gnu::always_inline]] inline bool RegisterBlock::split(std::uint32_t offset, unsigned size,
                                                        Parts& parts) const {
    // Comparing size with the bytes that remain avoids the wrap that offset + size could have.
    if (offset >= register_of_byte_.size() || size > register_of_byte_.size() - offset)
        return false;
    unsigned index = register_of_byte_[offset];
    if (index == kNoRegister)
        return false;
    unsigned in_register = offset - registers_[index].offset;
    if (in_register + size <= registers_[index].width) {  // the usual access: one register
        parts.part[0] = {index, 8 * in_register, 0, byte_mask(size) << (8 * in_register)};
        parts.count = 1;
        return true;
    }
    parts.count = 0;
    // Four bytes over two 16-bit registers give two parts, both with lanes 0xFFFF, at access
    // shifts 0 and 16. An access is at most four bytes, so the four entries suffice even for byte
    // registers.
    for (unsigned b = 0; b < size;) {
        index = register_of_byte_[offset + b];
        if (index == kNoRegister)
            return false;
        in_register = offset + b - registers_[index].offset;
        const unsigned n = std::min(size - b, registers_[index].width - in_register);
        parts.part[parts.count++] = {index, 8 * in_register, 8 * b,
                                     byte_mask(n) << (8 * in_register)};
        b += n;
    }
    return true;
}

[[gnu::always_inline]] inline std::uint32_t RegisterBlock::compose(const Parts& parts) const {
    std::uint32_t value = 0;
    for (const Part& p : parts)
        value |= ((value_of(p.index) & p.lanes) >> p.register_shift) << p.access_shift;
    return value;
}

unsigned RegisterBlock::single_register(std::uint32_t offset, unsigned size) const {
    if (offset >= register_of_byte_.size())
        return kNoRegister;
    const unsigned index = register_of_byte_[offset];
    if (index == kNoRegister || offset - registers_[index].offset + size > registers_[index].width)
        return kNoRegister;
    return index;
}

bool RegisterBlock::covers_several(std::uint32_t offset, unsigned size) const {
    Parts parts;
    return split(offset, size, parts);
}

[[gnu::always_inline]] inline CoreRead RegisterBlock::take_read(std::uint32_t offset, unsigned size,
                                                                unsigned index, bool repeatable) {
    // The usual read, of one register, without the parts.
    if (index != kNoRegister) {
        if (gate_ && !gate_->admits(offset, false))
            return {};
        // A byte read at offset 1 of a register holding 0x1234 has shift 8 and lanes 0xFF00, and
        // returns 0x12.
        const unsigned shift = 8 * (offset - registers_[index].offset);
        const std::uint32_t lanes = byte_mask(size) << shift;
        const std::uint32_t value = (value_of(index) & lanes) >> shift;
        after_read(index, lanes);
        return {value, true, repeatable};
    }
    Parts parts;
    // The gate is asked last, so an access that misses the registers is not reported as a gated
    // one.
    if (!split(offset, size, parts) || (gate_ && !gate_->admits(offset, false)))
        return {};
    // The whole value is composed before any after_read, so the effects on one register cannot
    // change what the same read returns for another.
    const std::uint32_t value = compose(parts);
    for (const Part& p : parts)
        after_read(p.index, p.lanes);
    return {value, true, repeatable};
}

std::optional<std::uint32_t> RegisterBlock::read(std::uint32_t offset, unsigned size) {
    scheduler_.settle_deferred(scheduler_.now());
    catch_up();
    const CoreRead r = take_read(offset, size, single_register(offset, size), false);
    return r.taken ? std::optional{r.value} : std::nullopt;
}

CoreRead RegisterBlock::core_read(std::uint32_t offset, unsigned size) {
    scheduler_.settle_deferred(scheduler_.now());
    const unsigned index = single_register(offset, size);
    // gate_open() asks without reporting; a closed gate is reported once, by take_read.
    const bool repeatable =
        covers(offset, size, index) && gate_open() && this->repeatable(offset, size);
    catch_up();
    return take_read(offset, size, index, repeatable);
}

std::optional<std::uint32_t> RegisterBlock::peek(std::uint32_t offset, unsigned size) const {
    scheduler_.settle_deferred(scheduler_.now());
    const_cast<RegisterBlock*>(this)->catch_up();
    Parts parts;
    // open() instead of admits(), so that peeking behind a closed gate leaves no report.
    if (!split(offset, size, parts) || (gate_ && !gate_->open()))
        return std::nullopt;
    return compose(parts);
}

bool RegisterBlock::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    scheduler_.settle_deferred(scheduler_.now());
    catch_up();
    if (!covers(offset, size, single_register(offset, size)) ||
        (gate_ && !gate_->admits(offset, true)))
        return false;
    write_access(offset, size, value);
    // The write may make a watcher need each edge of a line (the PWT started, RXEDGIE set).
    scheduler_.review_deferred();
    return true;
}

void RegisterBlock::write_access(std::uint32_t offset, unsigned size, std::uint32_t value) {
    Parts parts;
    // The result needs no test: write() has already found every byte on a register.
    split(offset, size, parts);
    // Writing 0xAABBCCDD over two 16-bit registers gives the first 0xCCDD and the second 0xAABB.
    for (const Part& p : parts) {
        const Register& r = registers_[p.index];
        // An access within one register is reported with the value as written.
        const std::uint32_t part =
            parts.count == 1 ? value : (value >> p.access_shift) & (p.lanes >> p.register_shift);
        if (r.access == RegisterAccess::ReadOnly) {
            report_read_only_write(diagnostics_, scheduler_.now(),
                                   fmt::format("{}_{}", name_, r.name), part);
            // The other registers of a wide access are still written.
            continue;
        }
        // The mask drops excess bits of a value passed on whole: 0x1FF written to byte 1 arrives
        // as 0xFF00.
        write_register(p.index, (part << p.register_shift) & p.lanes, p.lanes);
    }
}

void RegisterBlock::write_register(unsigned index, std::uint32_t value, std::uint32_t lanes) {
    std::uint32_t& stored = values()[index];
    // The OR relies on `value` having no bits outside `lanes`. Bits that are not writable become
    // 0, also in lanes the access does not cover.
    stored = ((stored & ~lanes) | value) & registers_[index].writable;
}

std::string RegisterBlock::register_name(std::uint32_t offset, unsigned size) const {
    return register_name_in(registers_, name_, offset, size);
}

}  // namespace vboard
