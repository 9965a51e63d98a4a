#include "block_cache.h"

#include <cstring>

namespace vboard {

namespace {

// What `i` at `ia` becomes in a block: itself, with PC-relative operands resolved, or
// Op::SingleStep when it may branch, change the mode, sleep, halt or fault by itself.
Decoded translate_op(const Decoded& i, std::uint32_t ia, const Memory& memory) {
    const std::uint32_t pc = ia + 4;  // what the instruction reads as PC
    switch (i.op) {
        case Op::AddHi:
            return i.m == 15 ? Decoded{Op::AddConst, i.d, i.d, 0, pc} : i;
        case Op::MovHi:
            return i.m == 15 ? Decoded{Op::Const, i.d, 0, 0, pc} : i;
        case Op::Adr:
            return {Op::Const, i.d, 0, 0, (pc & ~3u) + i.imm};
        case Op::LdrLit: {
            const std::uint32_t address = (pc & ~3u) + i.imm;
            std::uint32_t value;
            if (Memory::in_flash(address, 4)) {  // flash changes only from outside
                memory.read(address, &value, 4);
                return {Op::Const, i.d, 0, 0, value};
            }
            return {Op::LdrLit, i.d, 0, 0, address};
        }
        case Op::Pop:
            return i.imm & 0x100 ? Decoded{Op::SingleStep, 0, 0, 0, 0} : i;
        case Op::Bl:
            return {Op::Bl, 0, 0, 0, ia + i.imm};
        case Op::Msr:
            return special_register_ok(i.imm, i.n) ? i : Decoded{Op::SingleStep, 0, 0, 0, 0};
        case Op::Mrs:
            return special_register_ok(i.imm, i.d) ? i : Decoded{Op::SingleStep, 0, 0, 0, 0};
        default:
            if (facts(i.op).role == Role::Step) {  // Wide: its second halfword lies outside
                return {Op::SingleStep, 0, 0, 0, 0};
            }
            if (i.op >= Op::Beq && i.op <= Op::B) {
                return {i.op, 0, 0, 0, ia + i.imm};
            }
            return i;
    }
}

}  // namespace

void BlockCache::refresh() {
    const bool all = memory_.flash_writes() != flash_writes_seen_ || ops_.size() > kMaxOps;
    flash_writes_seen_ = memory_.flash_writes();
    ram_writes_seen_ = memory_.ram_writes();
    ram_dropped_ = false;
    std::erase_if(starts_, [&](std::uint32_t start) {
        const bool drop = all || Memory::in_ram(start, 2);
        if (drop) {
            *slot_of(start) = {};
        }
        return drop;
    });
    std::memset(ram_code_.data(), 0, ram_code_.size());
    ram_blocks_ = 0;
    if (all) {
        ops_.clear();
    }
}

Block BlockCache::translate(std::uint32_t ia) {
    const bool in_ram = Memory::in_ram(ia, 2);
    const std::uint32_t end = in_ram ? kRamBase + kRamSize : kFlashBase + kFlashSize;
    Block block{static_cast<std::uint32_t>(ops_.size()) + 1, 0, 0, 0, nullptr};
    unsigned cycles = 0;
    std::uint32_t a = ia;
    for (unsigned n = 0;; ++n) {
        if (n == kMaxInstructions || a + 2 > end) {
            ops_.push_back({{Op::EndAt, 0, 0, 0, a},
                            a,
                            static_cast<std::uint16_t>(cycles),
                            static_cast<std::uint16_t>(n)});
            break;
        }
        std::uint16_t h = 0;
        memory_.read(a, &h, 2);
        Decoded decoded = kDecodeTable[h];
        unsigned width = 2;
        if (decoded.op == Op::Wide && a + 4 <= end) {
            std::uint16_t h2 = 0;
            memory_.read(a + 2, &h2, 2);
            decoded = decode_wide(h, h2);
            width = 4;
        }
        const Decoded i = translate_op(decoded, a, memory_);
        block.cycles_before_last = static_cast<std::uint16_t>(cycles);
        block.span = static_cast<std::uint8_t>(a - ia);
        ops_.push_back({i, a, static_cast<std::uint16_t>(cycles), static_cast<std::uint16_t>(n)});
        if (ends_block(i.op)) {
            a += i.op == Op::SingleStep ? 2 : width;  // a single step fetches for itself
            break;
        }
        cycles += cycles_of(decoded);
        a += width;
    }
    if (in_ram) {
        for (std::uint32_t g = (ia - kRamBase) >> kGranuleShift;
             g <= (a - 1 - kRamBase) >> kGranuleShift; ++g) {
            ram_code_[g] = 1;
        }
        ++ram_blocks_;
    }
    starts_.push_back(ia);
    return block;
}

}  // namespace vboard
