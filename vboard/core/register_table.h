#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vboard {

// How a register answers the bus.
enum class RegisterAccess : std::uint8_t {
    Plain,            // reads what was written (its writable bits)
    ReadOnly,         // a write is ignored and reported
    WriteOneToClear,  // a 1 written to a flag clears it; the block's hook does the clearing
    ReadArmsClear,    // a read arms the clear of the flags it saw; the block's hooks clear them
    Pair,             // no register of its own: names the two byte registers at its offset,
                      // high byte first, when one 16-bit access reaches both (WDOG_CNT)
};

// One register of a block, as the device header declares it.
struct Register {
    std::string_view name;  // without the block's name: "SCGC", "S1", "IP[5]"
    std::uint32_t offset;
    std::uint8_t width;  // bytes: 1, 2 or 4
    RegisterAccess access = RegisterAccess::Plain;
    std::uint32_t reset = 0;              // the value at reset (a read-only register's value)
    std::uint32_t writable = 0xFFFFFFFF;  // the bits a plain write keeps; the others stay 0
};

// The offset of the register of that name; a name the table does not hold does not compile
// where the offset is a constant.
constexpr std::uint32_t offset_in(std::span<const Register> registers, std::string_view name) {
    for (const Register& r : registers) {
        if (r.name == name) {
            return r.offset;
        }
    }
    throw "no register of that name";
}

// The register of `registers` that holds the byte at `offset` (pairs aside), or nullptr.
const Register* register_holding(std::span<const Register> registers, std::uint32_t offset);

// The name of what an access of `size` bytes at `offset` reaches, under the device header's
// names: "SIM_SCGC", "NVIC_IP[5]+2" for a part inside a wider register, "WDOG_CNT" for a pair
// reached as a whole; empty where the block holds no register.
std::string register_name_in(std::span<const Register> registers, std::string_view block,
                             std::uint32_t offset, unsigned size);

}  // namespace vboard
