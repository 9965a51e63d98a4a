#pragma once

// Every operation the core knows, declared once: the Op enum, the threaded dispatch's table of
// handlers (Cpu::run_blocks), a block's cycles (cycles_of), the flags an op reads and writes,
// the registers it uses (registers_of), its memory access (is_load, is_store, access_size) and
// whether the JIT compiles it are all made from VBOARD_OPS, so that the table and the enum
// cannot disagree. docs/core.md tells how to add an operation.

#include <array>
#include <cstdint>

namespace vboard {

// X(name, cycles, flags read, flags written, registers, access, role, compile), one line an op:
// - cycles: of the instruction as it runs inside a block, when it does not branch; kListed | k:
//   k plus one per register of its list.
// - flags: kN, kZ, kC, kV or'ed, k0 for none; kCIfShifted: C written only when the shift's
//   immediate is not 0.
// - registers (Regs): which of the operands d, n, m an op reads and writes.
// - access (Access): a load or store of 1, 2 or 4 bytes (signed: sign-extended), of a
//   register list, or none.
// - role (Role): Compute runs inside a block, on registers and flags only: its body
//   (op_bodies.h, compute) serves single steps and blocks alike; Access is a load or store of
//   one register addressed by registers (its address: op_bodies.h, address_of; each
//   interpreter moves the data its own way); Block runs inside a block,
//   with a body of each (Cpu::execute, Cpu::run_blocks' op_NAME); Cond is a B<cond> (its
//   condition: op_bodies.h, holds) and End another op that ends a block (its last op); Step
//   never is in a block (translated as SingleStep, run as a single step) or is resolved into
//   another op.
// - compile (Compile): the JIT compiles it (Yes), leaves its block to the interpreter (No), or
//   compiles it for PRIMASK only (Primask).
// B<cond> are in the order of the encoding's condition field.
#define VBOARD_OPS(X)                                                               \
    X(LslImm, 1, k0, kN | kZ | kCIfShifted, DN, None, Compute, Yes)                 \
    X(LsrImm, 1, k0, kN | kZ | kC, DN, None, Compute, Yes)                          \
    X(AsrImm, 1, k0, kN | kZ | kC, DN, None, Compute, Yes)                          \
    X(AddReg, 1, k0, kNZCV, DNM, None, Compute, Yes)                                \
    X(SubReg, 1, k0, kNZCV, DNM, None, Compute, Yes)                                \
    X(AddImm3, 1, k0, kNZCV, DN, None, Compute, Yes)                                \
    X(SubImm3, 1, k0, kNZCV, DN, None, Compute, Yes)                                \
    X(MovImm, 1, k0, kN | kZ, D, None, Compute, Yes)                                \
    X(CmpImm, 1, k0, kNZCV, ReadD, None, Compute, Yes)                              \
    X(AddImm8, 1, k0, kNZCV, D, None, Compute, Yes)                                 \
    X(SubImm8, 1, k0, kNZCV, D, None, Compute, Yes)                                 \
    X(And, 1, k0, kN | kZ, DM, None, Compute, Yes)                                  \
    X(Eor, 1, k0, kN | kZ, DM, None, Compute, Yes)                                  \
    X(LslReg, 1, kC, kN | kZ | kC, DM, None, Compute, Yes)                          \
    X(LsrReg, 1, kC, kN | kZ | kC, DM, None, Compute, Yes)                          \
    X(AsrReg, 1, kC, kN | kZ | kC, DM, None, Compute, Yes)                          \
    X(Adc, 1, kC, kNZCV, DM, None, Compute, Yes)                                    \
    X(Sbc, 1, kC, kNZCV, DM, None, Compute, Yes)                                    \
    X(Ror, 1, kC, kN | kZ | kC, DM, None, Compute, Yes)                             \
    X(Tst, 1, k0, kN | kZ, ReadDM, None, Compute, Yes)                              \
    X(Rsb, 1, k0, kNZCV, MD, None, Compute, Yes)                                    \
    X(CmpReg, 1, k0, kNZCV, ReadDM, None, Compute, Yes)                             \
    X(Cmn, 1, k0, kNZCV, ReadDM, None, Compute, Yes)                                \
    X(Orr, 1, k0, kN | kZ, DM, None, Compute, Yes)                                  \
    X(Mul, 1, k0, kN | kZ, DM, None, Compute, Yes)                                  \
    X(Bic, 1, k0, kN | kZ, DM, None, Compute, Yes)                                  \
    X(Mvn, 1, k0, kN | kZ, MD, None, Compute, Yes)                                  \
    X(AddHi, 1, k0, k0, DM, None, Block, Yes)    /* Rm PC: AddConst */              \
    X(AddPc, 2, k0, k0, Nothing, None, Step, No) /* ADD PC, Rm */                   \
    X(CmpHi, 1, k0, kNZCV, ReadDM, None, Compute, Yes)                              \
    X(MovHi, 1, k0, k0, MD, None, Block, Yes)    /* Rm PC: Const */                 \
    X(MovPc, 2, k0, k0, Nothing, None, Step, No) /* MOV PC, Rm */                   \
    X(Bx, 2, k0, k0, Nothing, None, Step, No)                                       \
    X(Blx, 2, k0, k0, Nothing, None, Step, No)                                      \
    X(LdrLit, 2, k0, k0, D, Load4, Block, Yes) /* from flash: Const */              \
    X(StrReg, 2, k0, k0, StoreNM, Store4, Access, Yes)                              \
    X(StrhReg, 2, k0, k0, StoreNM, Store2, Access, Yes)                             \
    X(StrbReg, 2, k0, k0, StoreNM, Store1, Access, Yes)                             \
    X(LdrsbReg, 2, k0, k0, DNM, LoadSigned1, Access, Yes)                           \
    X(LdrReg, 2, k0, k0, DNM, Load4, Access, Yes)                                   \
    X(LdrhReg, 2, k0, k0, DNM, Load2, Access, Yes)                                  \
    X(LdrbReg, 2, k0, k0, DNM, Load1, Access, Yes)                                  \
    X(LdrshReg, 2, k0, k0, DNM, LoadSigned2, Access, Yes)                           \
    X(StrImm, 2, k0, k0, StoreN, Store4, Access, Yes)                               \
    X(LdrImm, 2, k0, k0, DN, Load4, Access, Yes)                                    \
    X(StrbImm, 2, k0, k0, StoreN, Store1, Access, Yes)                              \
    X(LdrbImm, 2, k0, k0, DN, Load1, Access, Yes)                                   \
    X(StrhImm, 2, k0, k0, StoreN, Store2, Access, Yes)                              \
    X(LdrhImm, 2, k0, k0, DN, Load2, Access, Yes)                                   \
    X(StrSp, 2, k0, k0, StoreSp, Store4, Access, Yes)                               \
    X(LdrSp, 2, k0, k0, DSp, Load4, Access, Yes)                                    \
    X(Adr, 1, k0, k0, Nothing, None, Step, No) /* in a block: Const */              \
    X(AddSpImm8, 1, k0, k0, DSp, None, Compute, Yes)                                \
    X(AddSp7, 1, k0, k0, Sp, None, Compute, Yes)                                    \
    X(SubSp7, 1, k0, k0, Sp, None, Compute, Yes)                                    \
    X(Sxth, 1, k0, k0, MD, None, Compute, Yes)                                      \
    X(Sxtb, 1, k0, k0, MD, None, Compute, Yes)                                      \
    X(Uxth, 1, k0, k0, MD, None, Compute, Yes)                                      \
    X(Uxtb, 1, k0, k0, MD, None, Compute, Yes)                                      \
    X(Rev, 1, k0, k0, MD, None, Compute, Yes)                                       \
    X(Rev16, 1, k0, k0, MD, None, Compute, Yes)                                     \
    X(Revsh, 1, k0, k0, MD, None, Compute, Yes)                                     \
    X(Push, kListed | 1, k0, k0, List, StoreList, Block, Yes)                       \
    X(Pop, kListed | 1, k0, k0, List, LoadList, Block, Yes) /* PC: Step */          \
    X(Stm, kListed | 1, k0, k0, List, StoreList, Block, Yes)                        \
    X(Ldm, kListed | 1, k0, k0, List, LoadList, Block, Yes)                         \
    X(Cpsie, 1, k0, k0, Nothing, None, Step, No)                                    \
    X(Cpsid, 1, k0, k0, Nothing, None, Compute, Yes)                                \
    X(Bkpt, 1, k0, k0, Nothing, None, Step, No)                                     \
    X(Nop, 1, k0, k0, Nothing, None, Compute, Yes)                                  \
    X(Wfe, 1, k0, k0, Nothing, None, Step, No)                                      \
    X(Wfi, 1, k0, k0, Nothing, None, Step, No)                                      \
    X(Sev, 1, k0, k0, Nothing, None, Compute, Yes)                                  \
    X(Beq, 1, kZ, k0, Nothing, None, Cond, Yes)                                     \
    X(Bne, 1, kZ, k0, Nothing, None, Cond, Yes)                                     \
    X(Bcs, 1, kC, k0, Nothing, None, Cond, Yes)                                     \
    X(Bcc, 1, kC, k0, Nothing, None, Cond, Yes)                                     \
    X(Bmi, 1, kN, k0, Nothing, None, Cond, Yes)                                     \
    X(Bpl, 1, kN, k0, Nothing, None, Cond, Yes)                                     \
    X(Bvs, 1, kV, k0, Nothing, None, Cond, Yes)                                     \
    X(Bvc, 1, kV, k0, Nothing, None, Cond, Yes)                                     \
    X(Bhi, 1, kC | kZ, k0, Nothing, None, Cond, Yes)                                \
    X(Bls, 1, kC | kZ, k0, Nothing, None, Cond, Yes)                                \
    X(Bge, 1, kN | kV, k0, Nothing, None, Cond, Yes)                                \
    X(Blt, 1, kN | kV, k0, Nothing, None, Cond, Yes)                                \
    X(Bgt, 1, kN | kZ | kV, k0, Nothing, None, Cond, Yes)                           \
    X(Ble, 1, kN | kZ | kV, k0, Nothing, None, Cond, Yes)                           \
    X(B, 2, k0, k0, Nothing, None, End, Yes)                                        \
    X(Svc, 1, k0, k0, Nothing, None, Step, No)                                      \
    X(Udf, 1, k0, k0, Nothing, None, Step, No)                                      \
    X(Wide, 1, k0, k0, Nothing, None, Step, No) /* a 32-bit encoding */             \
    X(Undefined, 1, k0, k0, Nothing, None, Step, No)                                \
    X(Unpredictable, 1, k0, k0, Nothing, None, Step, No)                            \
    /* The 32-bit instructions (decode_wide). */                                    \
    X(Bl, 3, k0, k0, Lr, None, End, Yes)                                            \
    X(Msr, 3, k0, kNZCV, ReadN, None, Block, Primask)                               \
    X(Mrs, 3, kNZCV, k0, D, None, Block, Primask)                                   \
    X(Barrier, 3, k0, k0, Nothing, None, Block, Yes) /* DMB, DSB, ISB */            \
    X(UdfW, 1, k0, k0, Nothing, None, Step, No)                                     \
    /* Ops of translated blocks only (block_cache.h). */                            \
    X(Const, 1, k0, k0, D, None, Block, Yes)          /* Rd = imm */                \
    X(AddConst, 1, k0, k0, D, None, Block, Yes)       /* Rd += imm */               \
    X(SingleStep, 1, k0, k0, Nothing, None, End, Yes) /* its instruction stepped */ \
    X(EndAt, 0, k0, k0, Nothing, None, End, Yes)      /* no instruction: PC = imm */

// The operation of an instruction (decoder.h) or of a translated block's op (block_cache.h).
// Encodings the architecture leaves UNDEFINED or UNPREDICTABLE decode to Undefined and
// Unpredictable; both end in HardFault.
enum class Op : std::uint8_t {
#define VBOARD_OP_NAME(name, ...) name,
    VBOARD_OPS(VBOARD_OP_NAME)
#undef VBOARD_OP_NAME
};

// The flags as bits.
constexpr unsigned k0 = 0, kN = 1, kZ = 2, kC = 4, kV = 8, kNZCV = 15;
constexpr unsigned kCIfShifted = 16;
// cycles: so many plus one per listed register.
constexpr unsigned kListed = 0x80;

// The registers an op reads and writes, of its operands d, n, m (a shape of a few ops each).
enum class Regs : std::uint8_t {
    Nothing,
    D,        // Rd written (and read, when the op adds to it)
    ReadD,    // Rd read
    DN,       // Rn read, Rd written
    DNM,      // Rn and Rm read, Rd written
    DM,       // Rd read and written, Rm read
    MD,       // Rm read, Rd written
    ReadDM,   // Rd and Rm read
    ReadN,    // Rn read
    StoreN,   // Rn and Rt (d) read
    StoreNM,  // Rn, Rm and Rt read
    StoreSp,  // SP and Rt read
    DSp,      // SP read, Rd written
    Sp,       // SP read and written
    Lr,       // LR written
    List,     // the list (imm) and the base (SP, or Rn): see registers_of
};
enum class Access : std::uint8_t {
    None,
    Load1,
    Load2,
    Load4,
    LoadSigned1,
    LoadSigned2,
    Store1,
    Store2,
    Store4,
    LoadList,
    StoreList,
};
enum class Role : std::uint8_t { Compute, Access, Block, Cond, End, Step };
enum class Compile : std::uint8_t { Yes, No, Primask };

struct OpFacts {
    std::uint8_t cycles;
    std::uint8_t flags_read;
    std::uint8_t flags_written;
    Regs regs;
    Access access;
    Role role;
    Compile compile;
};

inline constexpr std::array kOpFacts = {
#define VBOARD_OP_FACTS(name, cycles, read, written, regs, access, role, compile) \
    OpFacts{cycles, read, written, Regs::regs, Access::access, Role::role, Compile::compile},
    VBOARD_OPS(VBOARD_OP_FACTS)
#undef VBOARD_OP_FACTS
};

constexpr const OpFacts& facts(Op op) {
    return kOpFacts[static_cast<unsigned>(op)];
}

// A single-register load (LDR, LDRB, LDRH, LDRSB, LDRSH in every addressing form).
constexpr bool is_load(Op op) {
    const Access a = facts(op).access;
    return a >= Access::Load1 && a <= Access::LoadSigned2;
}

// A single-register store (STR, STRB, STRH in every addressing form).
constexpr bool is_store(Op op) {
    const Access a = facts(op).access;
    return a >= Access::Store1 && a <= Access::Store4;
}

// PUSH, POP, STM, LDM.
constexpr bool is_multiple(Op op) {
    const Access a = facts(op).access;
    return a == Access::LoadList || a == Access::StoreList;
}

// The bytes a single-register load or store moves.
constexpr unsigned access_size(Op op) {
    switch (facts(op).access) {
        case Access::Load1:
        case Access::LoadSigned1:
        case Access::Store1:
            return 1;
        case Access::Load2:
        case Access::LoadSigned2:
        case Access::Store2:
            return 2;
        default:
            return 4;
    }
}

// A load that sign-extends what it reads.
constexpr bool is_signed_load(Op op) {
    const Access a = facts(op).access;
    return a == Access::LoadSigned1 || a == Access::LoadSigned2;
}

// Ends a block: its last op.
constexpr bool ends_block(Op op) {
    return facts(op).role == Role::Cond || facts(op).role == Role::End;
}

}  // namespace vboard
