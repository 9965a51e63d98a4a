/*
 * Parses an Intel HEX file into a map from address to byte. Each line is first decoded and checked
 * as a whole by record_bytes, so the reader's switch can index the payload without bounds checks.
 * Extended address records set a base that applies to the data records after them, which makes
 * line order matter. Errors raised inside a line are caught and thrown again with path and line
 * number.
 */
#include "intel_hex.h"

#include <fmt/format.h>

#include <fstream>
#include <vector>

namespace vboard::test {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The bytes of one record line (":LLAAAATT...CC"), checksum verified.
std::vector<std::uint8_t> record_bytes(const std::string& line) {
    // Eleven characters are the colon and the five bytes of an empty record. The odd length
    // guarantees that every digit has its partner, so line[i + 1] stays in range.
    if (line.size() < 11 || line[0] != ':' || line.size() % 2 != 1) {
        throw IntelHexError("not a record");
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 1; i < line.size(); i += 2) {
        const int high = hex_digit(line[i]);
        const int low = hex_digit(line[i + 1]);
        if (high < 0 || low < 0) {
            throw IntelHexError("not a hex digit");
        }
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    // The count covers the payload only; the other five bytes are the count itself, two of
    // address, the type and the checksum.
    if (bytes.size() != std::size_t{bytes[0]} + 5) {
        throw IntelHexError("length does not match the record");
    }
    std::uint8_t sum = 0;
    // The checksum makes the sum 0 modulo 256: for ":00000001FF", 0x01 + 0xFF wraps to 0.
    for (std::uint8_t b : bytes) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    if (sum != 0) {
        throw IntelHexError("wrong checksum");
    }
    return bytes;
}

// Does not check the range; callers rely on the length checks made before.
std::uint32_t big_endian(const std::vector<std::uint8_t>& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    }
    return value;
}

}  // namespace

IntelHex read_intel_hex(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw IntelHexError(fmt::format("{}: cannot open file", path));
    }
    IntelHex hex;
    std::uint32_t base = 0;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        try {
            const auto record = record_bytes(line);
            const std::size_t length = record[0];
            const std::uint32_t offset = big_endian(record, 1, 2);
            const std::uint8_t type = record[3];
            // Must come before the table lookup, which has entries for types 0 to 5 only.
            if (type > 0x05) {
                throw IntelHexError(fmt::format("record type {:#04x}", type));
            }
            // Payload lengths of the non-data records, by type.
            constexpr std::size_t kLengths[] = {0, 0, 2, 4, 2, 4};
            if (type != 0x00 && length != kLengths[type]) {
                throw IntelHexError(fmt::format("record type {:#04x} with {} bytes", type, length));
            }
            switch (type) {
                case 0x00:
                    for (std::size_t i = 0; i < length; ++i) {
                        const std::uint32_t address = base + offset + static_cast<std::uint32_t>(i);
                        if (!hex.bytes.emplace(address, record[4 + i]).second) {
                            throw IntelHexError(fmt::format("address {:#x} given twice", address));
                        }
                    }
                    break;
                case 0x01:
                    // Lines after the end record are not read.
                    return hex;
                case 0x02:
                    // A segment counts in units of 16 bytes: 0x1000 gives base 0x10000.
                    base = big_endian(record, 4, 2) << 4;
                    break;
                case 0x03:
                    hex.start = (big_endian(record, 4, 2) << 4) + big_endian(record, 6, 2);
                    break;
                case 0x04:
                    base = big_endian(record, 4, 2) << 16;
                    break;
                case 0x05:
                    hex.start = big_endian(record, 4, 4);
                    break;
            }
        } catch (const IntelHexError& e) {
            throw IntelHexError(fmt::format("{}:{}: {}", path, number, e.what()));
        }
    }
    // Reached only when the lines run out before an end record, as in a truncated file.
    throw IntelHexError(fmt::format("{}: no end record", path));
}

}  // namespace vboard::test
