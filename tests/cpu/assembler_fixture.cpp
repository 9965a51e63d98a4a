/*
 * Gives each test a machine with a filled vector table and ways to place and run Thumb code in it.
 * The constructor writes words 0 and 4 before any reset, since the core loads its stack pointer
 * and start address from them then. prepare stops after the reset so that a test can still set
 * registers, while run_code runs on at once.
 */
#include "assembler_fixture.h"

namespace vboard::test {

MachineTest::MachineTest() {
    m.set_semihosting_sink({});
    m.write32(0, kStackTop);
    m.write32(4, kCodeBase | 1);
    for (unsigned n = 2; n < kExcCount; ++n) {
        put(default_handler(n), {0xE7FE});  // b .
        set_vector(n, default_handler(n));
    }
}

void MachineTest::put(std::uint32_t address, std::initializer_list<std::uint16_t> halfwords) {
    put(address, std::vector<std::uint16_t>(halfwords));
}

void MachineTest::put(std::uint32_t address, const std::vector<std::uint16_t>& halfwords) {
    for (std::uint16_t h : halfwords) {
        m.write16(address, h);
        address += 2;
    }
}

void MachineTest::set_vector(unsigned exception, std::uint32_t address) {
    m.write32(4 * exception, address | 1);
}

CpuRegisters& MachineTest::prepare(std::initializer_list<std::uint16_t> code) {
    put(kCodeBase, code);
    m.reset();
    return m.registers();
}

// Reads four characters in the order N, Z, C, V. Only the matching capital sets a flag: "nZCv"
// sets Z and C and clears the others.
void MachineTest::set_flags(CpuRegisters& r, const char* flags) {
    r.n = flags[0] == 'N';
    r.z = flags[1] == 'Z';
    r.c = flags[2] == 'C';
    r.v = flags[3] == 'V';
}

std::string MachineTest::flags_of(const CpuRegisters& r) {
    return {r.n ? 'N' : 'n', r.z ? 'Z' : 'z', r.c ? 'C' : 'c', r.v ? 'V' : 'v'};
}

RunResult MachineTest::run_code(std::initializer_list<std::uint16_t> code, Picos limit) {
    put(kCodeBase, code);
    return run_reset(limit);
}

RunResult MachineTest::run_reset(Picos limit) {
    m.reset();
    return m.run_for(limit);
}

}  // namespace vboard::test
