#pragma once

#include <array>
#include <cstdint>

#include "ops.h"

namespace vboard {

// A halfword decoded into its operation and operands, ready to execute: register
// numbers, and the immediate already scaled, extended or offset as the operation
// uses it (a branch's target offset from the instruction's address, a load's byte
// offset, a shift's amount with 0 meaning 32 where it does, a register list).
struct Decoded {
    Op op;
    std::uint8_t d;  // Rd, Rdn or Rt
    std::uint8_t n;  // Rn
    std::uint8_t m;  // Rm; of PUSH, POP, STM and LDM the length of the list
    std::uint32_t imm;
};

// The 32-bit instruction of the halfwords h1 (decoded as Op::Wide) and h2: Bl (imm: the
// target's offset from the instruction's address), Msr (n: Rn, imm: SYSm), Mrs (d: Rd, imm:
// SYSm), Barrier, UdfW (imm: its number) or Undefined. Registers and SYSm are as encoded:
// the core checks them (special_register_ok).
Decoded decode_wide(std::uint16_t h1, std::uint16_t h2);

// The special registers MSR and MRS name on ARMv6-M: the xPSR views 0-3 and 5-7, MSP 8,
// PSP 9, PRIMASK 16, CONTROL 20. Another SYSm, or SP or PC as the general register, is
// UNPREDICTABLE.
constexpr bool special_register_ok(unsigned sysm, unsigned reg) {
    const bool known = sysm <= 3 || (sysm >= 5 && sysm <= 9) || sysm == 16 || sysm == 20;
    return known && reg != 13 && reg != 15;
}

// The cycles of an instruction that a block holds before its last op (docs/core.md).
constexpr unsigned cycles_of(const Decoded& i) {
    const unsigned c = facts(i.op).cycles;
    return c & kListed ? (c & ~kListed) + i.m : c;
}

// The flags `i` writes (kN, kZ, kC, kV).
constexpr unsigned flags_written(const Decoded& i) {
    const unsigned w = facts(i.op).flags_written;
    return w & kCIfShifted ? (w & kNZCV) | (i.imm != 0 ? kC : 0) : w;
}

// Calls use(n, written) for each ARM register `i` reads or writes.
template <class F>
constexpr void registers_of(const Decoded& i, F&& use) {
    switch (facts(i.op).regs) {
        case Regs::Nothing:
            return;
        case Regs::D:
            use(i.d, true);
            return;
        case Regs::ReadD:
            use(i.d, false);
            return;
        case Regs::DN:
            use(i.n, false);
            use(i.d, true);
            return;
        case Regs::DNM:
            use(i.n, false);
            use(i.m, false);
            use(i.d, true);
            return;
        case Regs::DM:
            use(i.d, true);
            use(i.m, false);
            return;
        case Regs::MD:
            use(i.m, false);
            use(i.d, true);
            return;
        case Regs::ReadDM:
            use(i.d, false);
            use(i.m, false);
            return;
        case Regs::ReadN:
            use(i.n, false);
            return;
        case Regs::StoreN:
            use(i.n, false);
            use(i.d, false);
            return;
        case Regs::StoreNM:
            use(i.n, false);
            use(i.m, false);
            use(i.d, false);
            return;
        case Regs::StoreSp:
            use(13, false);
            use(i.d, false);
            return;
        case Regs::DSp:
            use(13, false);
            use(i.d, true);
            return;
        case Regs::Sp:
            use(13, true);
            return;
        case Regs::Lr:
            use(14, true);
            return;
        case Regs::List: {  // PUSH also stores LR (bit 8); POP's PC makes it a single step
            const bool store = facts(i.op).access == Access::StoreList;
            for (unsigned k = 0; k < 8; ++k) {
                if (i.imm >> k & 1) {
                    use(k, !store);
                }
            }
            if (i.op == Op::Push && (i.imm & 0x100)) {
                use(14, false);
            }
            use(i.op == Op::Push || i.op == Op::Pop ? 13u : i.n, true);
            return;
        }
    }
}

// Every halfword value decoded, at compile time.
extern const std::array<Decoded, 65536> kDecodeTable;

}  // namespace vboard
