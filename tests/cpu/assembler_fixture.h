#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/machine.h"

namespace vboard::test {

// Where the fixture puts things: the vector table at 0 (0xC0 bytes), default
// handlers behind it, test handlers at kHandlerA and kHandlerB, code at 0x200,
// the stack at the top of SRAM, a data area at the start of SRAM.
inline constexpr std::uint32_t kHandlerA = 0x140;
inline constexpr std::uint32_t kHandlerB = 0x170;
inline constexpr std::uint32_t kCodeBase = 0x200;
inline constexpr std::uint32_t kStackTop = 0x20003000;
inline constexpr std::uint32_t kDataBase = 0x20000000;
// Where a test attaches a device of its own: free peripheral space.
inline constexpr std::uint32_t kDeviceBase = 0x40030000;
// BKPT #0: the end of a test sequence.
inline constexpr std::uint16_t kEnd = 0xBE00;
inline constexpr std::uint16_t kNop = 0xBF00;

// A machine with a vector table whose handlers are `b .` loops at 0xC0 + 2n
// unless a test places its own, and code written as Thumb halfwords.
class MachineTest : public ::testing::Test {
  protected:
    MachineTest();

    // Writes halfwords at `address` (flash or SRAM).
    void put(std::uint32_t address, std::initializer_list<std::uint16_t> halfwords);
    void put(std::uint32_t address, const std::vector<std::uint16_t>& halfwords);
    // Points vector `exception` to a handler at `address` (Thumb bit added).
    void set_vector(unsigned exception, std::uint32_t address);
    // The default handler loop address of an exception.
    static std::uint32_t default_handler(unsigned exception) { return 0xC0 + 2 * exception; }

    // Code at kCodeBase and reset: the test may set registers, then go().
    CpuRegisters& prepare(std::initializer_list<std::uint16_t> code);
    RunResult go(Picos limit = kPicosPerMilli) { return m.run_for(limit); }
    // Flags as "NZCV" letters, upper case for set: "nZCv".
    static void set_flags(CpuRegisters& r, const char* flags);
    static std::string flags_of(const CpuRegisters& r);
    // The word at `offset` bytes above the stack pointer.
    std::uint32_t stacked(unsigned offset) const { return m.read32(m.reg(13) + offset); }

    // Code at kCodeBase, reset, run until the code's BKPT (or another stop).
    RunResult run_code(std::initializer_list<std::uint16_t> code, Picos limit = kPicosPerMilli);
    // Reset and run what is in place.
    RunResult run_reset(Picos limit = kPicosPerMilli);

    Machine m;
};

}  // namespace vboard::test
