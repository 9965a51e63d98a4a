#pragma once

#include <cstdint>

namespace vboard {

// A bus access of 1, 2 or 4 bytes to a block of 32-bit registers: which
// register it falls in and which of its byte lanes it covers. The peripheral
// bridge passes 8- and 16-bit accesses through to the lanes they name.
struct LaneAccess {
    std::uint32_t reg;   // offset of the 32-bit register
    unsigned shift;      // bit position of the access within the register
    std::uint32_t mask;  // the register bits the access covers

    static LaneAccess of(std::uint32_t offset, unsigned size) {
        unsigned shift = (offset & 3u) * 8u;
        std::uint32_t width = size >= 4 ? ~std::uint32_t{0} : (std::uint32_t{1} << (size * 8)) - 1;
        return {offset & ~std::uint32_t{3}, shift, width << shift};
    }

    // The accessed part of a register value, as the bus returns it.
    std::uint32_t extract(std::uint32_t reg_value) const { return (reg_value & mask) >> shift; }
    // A written value placed in the register's bit positions (other lanes 0).
    std::uint32_t place(std::uint32_t value) const { return (value << shift) & mask; }
    // The register after a plain write: the covered lanes replaced.
    std::uint32_t merge(std::uint32_t old_value, std::uint32_t value) const {
        return (old_value & ~mask) | place(value);
    }
};

// A bus access of 1, 2 or 4 bytes to a block of 8-bit registers touches each
// byte register it covers, the lowest address in the lowest byte. The block
// checks that every covered byte is one of its registers before it calls these.
template <class ReadByte>
std::uint32_t read_bytes(std::uint32_t offset, unsigned size, ReadByte read_byte) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value |= std::uint32_t{read_byte(offset + i)} << (8 * i);
    return value;
}

template <class WriteByte>
void write_bytes(std::uint32_t offset, unsigned size, std::uint32_t value, WriteByte write_byte) {
    for (unsigned i = 0; i < size; ++i)
        write_byte(offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace vboard
