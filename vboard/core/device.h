#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "register_table.h"

namespace vboard {

class Stateful;

// A read as the core makes it (Device::core_read).
struct CoreRead {
    std::uint32_t value = 0;
    bool taken = false;       // false: the block refused the read
    bool repeatable = false;  // read_is_repeatable, as asked before the read
};

// A register block on the bus (a peripheral model or a core peripheral).
// Offsets are relative to the block's base; size is 1, 2 or 4 bytes and the
// offset is aligned to it (the bus faults unaligned accesses itself).
class Device {
  public:
    virtual ~Device() = default;

    virtual std::string_view name() const = 0;

    // std::nullopt / false: the block refuses the access; the bus answers with an
    // error and the core takes HardFault, as the chip does.
    virtual std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) = 0;
    virtual bool write(std::uint32_t offset, unsigned size, std::uint32_t value) = 0;

    // What a read would return now, without any of its effects: no flag cleared or armed by
    // the read, no diagnostic. std::nullopt where the read would be refused. The debugger's
    // view of the registers.
    virtual std::optional<std::uint32_t> peek(std::uint32_t offset, unsigned size) const = 0;

    // The name of the register an access of `size` bytes at `offset` reaches, for the access
    // log ("SIM_SCGC", "NVIC_IP[5]+2"); empty where the block names none.
    virtual std::string register_name(std::uint32_t offset, unsigned size) const {
        (void)offset;
        (void)size;
        return {};
    }

    // The block's registers by the device header's names (without the block's name); empty
    // for a block that names none.
    virtual std::span<const Register> registers() const { return {}; }

    // True when reading this register again, with no write to the block and no
    // event of the block in between, returns the same value and leaves the block
    // as the previous read left it. The core's idle fast-forward skips only loops
    // whose register reads are all of this kind.
    virtual bool read_is_repeatable(std::uint32_t offset, unsigned size) const {
        (void)offset;
        (void)size;
        return false;
    }

    // The core's read: whether it is repeatable, asked before the read, then the read itself.
    // A block answers both at once where that costs less than asking twice.
    virtual CoreRead core_read(std::uint32_t offset, unsigned size) {
        const bool repeatable = read_is_repeatable(offset, size);
        const std::optional<std::uint32_t> value = read(offset, size);
        return {value.value_or(0), value.has_value(), repeatable};
    }

    // The part of the machine's snapshots (Machine::add_state) that holds this block's state,
    // if any: the jump over repeating periods asks it whether it repeats, and does not jump
    // over a period that accessed a block without one.
    virtual const Stateful* state_part() const { return nullptr; }
};

}  // namespace vboard
