#pragma once

#include <array>
#include <cstdint>

namespace vboard {

// The operation of a 16-bit Thumb halfword of ARMv6-M. Encodings the
// architecture leaves UNDEFINED or UNPREDICTABLE decode to Undefined and
// Unpredictable; both end in HardFault.
enum class Op : std::uint8_t {
    LslImm,
    LsrImm,
    AsrImm,
    AddReg,
    SubReg,
    AddImm3,
    SubImm3,
    MovImm,
    CmpImm,
    AddImm8,
    SubImm8,
    And,
    Eor,
    LslReg,
    LsrReg,
    AsrReg,
    Adc,
    Sbc,
    Ror,
    Tst,
    Rsb,
    CmpReg,
    Cmn,
    Orr,
    Mul,
    Bic,
    Mvn,
    AddHi,
    AddPc,  // ADD PC, Rm: a branch
    CmpHi,
    MovHi,
    MovPc,  // MOV PC, Rm: a branch
    Bx,
    Blx,
    LdrLit,
    StrReg,
    StrhReg,
    StrbReg,
    LdrsbReg,
    LdrReg,
    LdrhReg,
    LdrbReg,
    LdrshReg,
    StrImm,
    LdrImm,
    StrbImm,
    LdrbImm,
    StrhImm,
    LdrhImm,
    StrSp,
    LdrSp,
    Adr,
    AddSpImm8,
    AddSp7,
    SubSp7,
    Sxth,
    Sxtb,
    Uxth,
    Uxtb,
    Rev,
    Rev16,
    Revsh,
    Push,
    Pop,
    Stm,
    Ldm,
    Cpsie,
    Cpsid,
    Bkpt,
    Nop,
    Wfe,
    Wfi,
    Sev,
    Beq,  // B<cond>, one operation per condition, in the order of the encoding
    Bne,
    Bcs,
    Bcc,
    Bmi,
    Bpl,
    Bvs,
    Bvc,
    Bhi,
    Bls,
    Bge,
    Blt,
    Bgt,
    Ble,
    B,
    Svc,
    Udf,
    Wide,  // first halfword of a 32-bit instruction (BL, MSR, MRS, barriers, UDF.W)
    Undefined,
    Unpredictable,
    // The 32-bit instructions (decode_wide).
    Bl,
    Msr,
    Mrs,
    Barrier,  // DMB, DSB, ISB
    UdfW,
    // Operations of translated blocks only (block_cache.h); no decoder gives them.
    Const,     // Rd = imm (ADR, LDR literal from flash, MOV Rd, PC)
    AddConst,  // Rd = Rd + imm (ADD Rd, PC)
    Generic,   // the instruction at the op's address, executed as a single step; ends the block
    Next,      // not an instruction: the block ends, PC = imm
};

// A halfword decoded into its operation and operands, ready to execute: register
// numbers, and the immediate already scaled, extended or offset as the operation
// uses it (a branch's target offset from the instruction's address, a load's byte
// offset, a shift's amount with 0 meaning 32 where it does, a register list).
struct Decoded {
    Op op;
    std::uint8_t d;  // Rd, Rdn or Rt
    std::uint8_t n;  // Rn
    std::uint8_t m;  // Rm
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

// A single-register load (LDR, LDRB, LDRH, LDRSB, LDRSH in every addressing form).
constexpr bool is_load(Op op) {
    switch (op) {
        case Op::LdrLit:
        case Op::LdrsbReg:
        case Op::LdrReg:
        case Op::LdrhReg:
        case Op::LdrbReg:
        case Op::LdrshReg:
        case Op::LdrImm:
        case Op::LdrbImm:
        case Op::LdrhImm:
        case Op::LdrSp:
            return true;
        default:
            return false;
    }
}

// A single-register store (STR, STRB, STRH in every addressing form).
constexpr bool is_store(Op op) {
    switch (op) {
        case Op::StrReg:
        case Op::StrhReg:
        case Op::StrbReg:
        case Op::StrImm:
        case Op::StrbImm:
        case Op::StrhImm:
        case Op::StrSp:
            return true;
        default:
            return false;
    }
}

// The bytes a single-register load or store moves.
constexpr unsigned access_size(Op op) {
    switch (op) {
        case Op::StrhReg:
        case Op::LdrhReg:
        case Op::LdrshReg:
        case Op::StrhImm:
        case Op::LdrhImm:
            return 2;
        case Op::StrbReg:
        case Op::LdrsbReg:
        case Op::LdrbReg:
        case Op::StrbImm:
        case Op::LdrbImm:
            return 1;
        default:
            return 4;
    }
}

// Every halfword value decoded, at compile time.
extern const std::array<Decoded, 65536> kDecodeTable;

}  // namespace vboard
