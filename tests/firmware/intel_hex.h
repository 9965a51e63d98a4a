#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace vboard::test {

struct IntelHexError : std::runtime_error {
    using runtime_error::runtime_error;
};

// The contents of an Intel HEX file: every data byte at its address, and the start address
// if a start record (type 03 or 05) gives one.
struct IntelHex {
    std::map<std::uint32_t, std::uint8_t> bytes;
    std::optional<std::uint32_t> start;
};

// Reads records of types 00 to 05; a malformed line, a wrong checksum, a byte given twice or a
// missing end record throws IntelHexError naming the line.
IntelHex read_intel_hex(const std::string& path);

}  // namespace vboard::test
