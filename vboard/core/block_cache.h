#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "decoder.h"
#include "memory.h"

namespace vboard {

// One instruction of a translated block: its operation with the operands resolved (a
// literal load from flash is the loaded constant, a branch's immediate is its target), its
// address, and where it sits in the block.
struct BlockOp {
    Decoded i;
    std::uint32_t address;
    std::uint16_t before;  // cycles of the block's instructions before this one
    std::uint16_t index;   // instructions before this one
};

// A straight-line run of instructions in flash or SRAM, decoded once, as its table entry
// finds it. Its last op ends it: a branch, an instruction executed as a single step
// (Op::SingleStep), or Op::EndAt when the block reached its length limit or the end of its
// memory. Every op before the last is an instruction of fixed cycles that stays in the core
// unless it accesses memory outside flash and SRAM.
struct Block {
    std::uint32_t first;  // its first op in BlockCache::ops(), + 1; 0 for no block
    // The cycles of every instruction before the last: a batch with more cycles left than
    // this runs the block whole, as it would have run its instructions one by one.
    std::uint16_t cycles_before_last;
    std::uint8_t span;  // bytes from its first instruction to its last
    std::uint8_t runs;  // interpreted while it was not yet compiled (Cpu::code_of)
    const void* code;   // its machine code, once the JIT (jit.h) compiled it
};
static_assert(sizeof(Block) == 16, "a table entry per halfword of flash and SRAM");
static_assert(std::is_trivial_v<Block>, "the table's entries start as zeroed memory");

// The translations of the code the core ran, by start address. Code in flash stays valid
// until flash is changed from outside (Memory::flash_writes); code in SRAM until SRAM is
// (Memory::ram_writes) or the core stores into a range a block was translated from
// (holds_code): the core then drops every SRAM translation (drop_ram) and ends the block it
// runs.
class BlockCache {
  public:
    explicit BlockCache(Memory& memory) : memory_(memory) {}

    // The block starting at `ia`, translated now if it is not yet; nullptr when `ia` is not
    // in flash or SRAM or not halfword aligned.
    Block* find(std::uint32_t ia) {
        if (memory_.flash_writes() != flash_writes_seen_ ||
            memory_.ram_writes() != ram_writes_seen_ || ram_dropped_) [[unlikely]] {
            refresh();
        }
        Block* slot = slot_of(ia);
        if (slot == nullptr) [[unlikely]] {
            return nullptr;
        }
        if (slot->first == 0) [[unlikely]] {
            *slot = translate(ia);
        }
        return slot;
    }
    const BlockOp* ops() const { return ops_.data(); }
    // The table entry of a block starting at `ia` (translated or not), as find() would use
    // it; nullptr where find() gives none. Entries stay where they are.
    const Block* entry(std::uint32_t ia) { return slot_of(ia); }
    // Every block's machine code is gone (the JIT's buffer started again).
    void forget_code() {
        for (const std::uint32_t start : starts_) {
            slot_of(start)->code = nullptr;
        }
    }

    // True when any SRAM code is translated: stores into SRAM then ask holds_code.
    bool has_ram_code() const { return ram_blocks_ != 0; }
    bool holds_code(std::uint32_t ram_address) const {
        return ram_code_[(ram_address - kRamBase) >> kGranuleShift] != 0;
    }
    // Drops the SRAM translations before the next find(): the running block's ops stay
    // readable until then.
    void drop_ram() { ram_dropped_ = true; }

    // The most instructions a block holds (its ops: one more at most, the Op::EndAt ending it).
    static constexpr unsigned kMaxInstructions = 32;

  private:
    static constexpr unsigned kGranuleShift = 5;
    // Translations kept before all are dropped (code that rewrites itself over and over).
    static constexpr std::size_t kMaxOps = 1 << 20;

    Block* slot_of(std::uint32_t ia) {
        if (ia & 1) {
            return nullptr;
        }
        if (ia < kFlashSize) {
            return &flash_slots_[ia / 2];
        }
        if (ia - kRamBase < kRamSize) {
            return &ram_slots_[(ia - kRamBase) / 2];
        }
        return nullptr;
    }
    Block translate(std::uint32_t ia);
    void refresh();

    Memory& memory_;
    std::uint64_t flash_writes_seen_ = 0;
    std::uint64_t ram_writes_seen_ = 0;
    bool ram_dropped_ = false;
    // By halfword: the block starting there. Zeroed by calloc: fresh memory comes zeroed from
    // the system, page by page as it is first touched, so a board that runs little code
    // touches little of the 1.1 MiB.
    struct Free {
        void operator()(Block* slots) const { std::free(slots); }
    };
    using Slots = std::unique_ptr<Block[], Free>;
    static Slots zeroed_slots(std::size_t count) {
        auto* const slots = static_cast<Block*>(std::calloc(count, sizeof(Block)));
        if (slots == nullptr) {
            throw std::bad_alloc();
        }
        return Slots(slots);
    }
    Slots flash_slots_ = zeroed_slots(kFlashSize / 2);
    Slots ram_slots_ = zeroed_slots(kRamSize / 2);
    std::vector<std::uint32_t> starts_;  // of the blocks translated
    std::vector<std::uint8_t> ram_code_ = std::vector<std::uint8_t>(kRamSize >> kGranuleShift);
    std::size_t ram_blocks_ = 0;
    std::vector<BlockOp> ops_;
};

}  // namespace vboard
