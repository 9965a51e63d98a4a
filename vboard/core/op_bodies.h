#pragma once

// The semantics of the operations that touch only registers and flags (role Compute in
// ops.h) and of the branch conditions (role Cond), each written once and used by both ways the
// core interprets: single steps (Cpu::execute), with the flags in CpuRegisters (StepFlags),
// and the threaded blocks (Cpu::run_blocks), with the flags in locals (BlockFlags). The JIT
// has its own emitters; the equivalence tests and the fuzz target keep the three in step.

#include <bit>
#include <cstdint>

#include "decoder.h"
#include "registers.h"

namespace vboard {

inline std::uint32_t sign_extend(std::uint32_t value, unsigned bits) {
    const std::uint32_t m = std::uint32_t{1} << (bits - 1);
    value &= (m << 1) - 1;
    return (value ^ m) - m;
}

enum class Shift : std::uint8_t { Lsl, Lsr, Asr, Ror };

struct ShiftResult {
    std::uint32_t value;
    bool carry;
};

// The architecture's Shift_C for any amount 0..255.
[[gnu::always_inline]] inline ShiftResult shift_c(Shift type, std::uint32_t x, unsigned n,
                                                  bool carry) {
    if (n == 0) {
        return {x, carry};
    }
    const auto bit = [x](unsigned k) { return ((x >> k) & 1) != 0; };
    const auto arithmetic = [x](unsigned k) {
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(x) >> k);
    };
    switch (type) {
        case Shift::Lsl:
            if (n < 32) {
                return {x << n, bit(32 - n)};
            }
            return {0, n == 32 && bit(0)};
        case Shift::Lsr:
            if (n < 32) {
                return {x >> n, bit(n - 1)};
            }
            return {0, n == 32 && bit(31)};
        case Shift::Asr:
            if (n < 32) {
                return {arithmetic(n), bit(n - 1)};
            }
            return {arithmetic(31), bit(31)};
        case Shift::Ror: {
            const std::uint32_t v = std::rotr(x, static_cast<int>(n & 31));
            return {v, (v >> 31) != 0};
        }
    }
    return {x, carry};
}

// What the flags do, over where a flag keeper `Self` keeps them: Self gives nz(x) (N and Z
// from x, which it returns), n(), z(), c(), v(), set_c(c) and set_v(v).
template <class Self>
class FlagOps {
  public:
    // x + y + carry_in, setting N, Z, C and V as ADDS, ADCS, SUBS (x + ~y + 1), SBCS and the
    // compares do.
    [[gnu::always_inline]] std::uint32_t add(std::uint32_t x, std::uint32_t y, bool carry_in) {
        std::uint32_t partial, result;
        const bool carry_xy = __builtin_add_overflow(x, y, &partial);
        const bool carry_in_out = __builtin_add_overflow(partial, std::uint32_t{carry_in}, &result);
        self().set_c(carry_xy || carry_in_out);
        self().set_v(((x ^ result) & (y ^ result)) >> 31);
        return self().nz(result);
    }
    // x shifted, with C from the shift and N and Z from the result.
    [[gnu::always_inline]] std::uint32_t shift(Shift type, std::uint32_t x, unsigned amount) {
        const ShiftResult s = shift_c(type, x, amount, self().c());
        self().set_c(s.carry);
        return self().nz(s.value);
    }

  private:
    [[gnu::always_inline]] Self& self() { return static_cast<Self&>(*this); }
};

// The flags where single steps keep them: in CpuRegisters.
class StepFlags : public FlagOps<StepFlags> {
  public:
    explicit StepFlags(CpuRegisters& regs) : regs_(regs) {}
    [[gnu::always_inline]] std::uint32_t nz(std::uint32_t x) {
        regs_.n = x >> 31;
        regs_.z = x == 0;
        return x;
    }
    [[gnu::always_inline]] bool n() const { return regs_.n; }
    [[gnu::always_inline]] bool z() const { return regs_.z; }
    [[gnu::always_inline]] bool c() const { return regs_.c; }
    [[gnu::always_inline]] bool v() const { return regs_.v; }
    [[gnu::always_inline]] void set_c(bool c) { regs_.c = c; }
    [[gnu::always_inline]] void set_v(bool v) { regs_.v = v; }

  private:
    CpuRegisters& regs_;
};

// The flags where a block keeps them while it runs: N as bit 31 of the last result, Z as the
// last result being 0, C and V as booleans; CpuRegisters has them after store().
class BlockFlags : public FlagOps<BlockFlags> {
  public:
    [[gnu::always_inline]] void load(const CpuRegisters& regs) {
        n_result_ = regs.n ? 0x80000000u : 0;
        z_result_ = regs.z ? 0 : 1;
        c_ = regs.c;
        v_ = regs.v;
    }
    [[gnu::always_inline]] void store(CpuRegisters& regs) const {
        regs.n = n();
        regs.z = z();
        regs.c = c_;
        regs.v = v_;
    }
    [[gnu::always_inline]] std::uint32_t nz(std::uint32_t x) {
        n_result_ = z_result_ = x;
        return x;
    }
    [[gnu::always_inline]] bool n() const { return n_result_ >> 31; }
    [[gnu::always_inline]] bool z() const { return z_result_ == 0; }
    [[gnu::always_inline]] bool c() const { return c_; }
    [[gnu::always_inline]] bool v() const { return v_; }
    [[gnu::always_inline]] void set_c(bool c) { c_ = c; }
    [[gnu::always_inline]] void set_v(bool v) { v_ = v; }

  private:
    std::uint32_t n_result_, z_result_;
    bool c_, v_;
};

// Whether the condition of B<cond> `op` holds.
template <Op op, class F>
[[gnu::always_inline]] inline bool holds(const F& f) {
    if constexpr (op == Op::Beq) {
        return f.z();
    } else if constexpr (op == Op::Bne) {
        return !f.z();
    } else if constexpr (op == Op::Bcs) {
        return f.c();
    } else if constexpr (op == Op::Bcc) {
        return !f.c();
    } else if constexpr (op == Op::Bmi) {
        return f.n();
    } else if constexpr (op == Op::Bpl) {
        return !f.n();
    } else if constexpr (op == Op::Bvs) {
        return f.v();
    } else if constexpr (op == Op::Bvc) {
        return !f.v();
    } else if constexpr (op == Op::Bhi) {
        return f.c() && !f.z();
    } else if constexpr (op == Op::Bls) {
        return !f.c() || f.z();
    } else if constexpr (op == Op::Bge) {
        return f.n() == f.v();
    } else if constexpr (op == Op::Blt) {
        return f.n() != f.v();
    } else if constexpr (op == Op::Bgt) {
        return !f.z() && f.n() == f.v();
    } else {
        static_assert(op == Op::Ble, "a B<cond>");
        return f.z() || f.n() != f.v();
    }
}

// The address of the load or store `op` (role Access): Rn + Rm, Rn + imm or SP + imm.
template <Op op>
[[gnu::always_inline]] inline std::uint32_t address_of(const std::uint32_t* reg, const Decoded& i) {
    constexpr Regs shape = facts(op).regs;
    if constexpr (shape == Regs::DNM || shape == Regs::StoreNM) {
        return reg[i.n] + reg[i.m];
    } else if constexpr (shape == Regs::DN || shape == Regs::StoreN) {
        return reg[i.n] + i.imm;
    } else {
        static_assert(shape == Regs::DSp || shape == Regs::StoreSp, "a load or store");
        return reg[13] + i.imm;
    }
}

// The value the load `op` puts in Rt, of the bytes it read.
[[gnu::always_inline]] inline std::uint32_t loaded(Op op, std::uint32_t value) {
    return is_signed_load(op) ? sign_extend(value, 8 * access_size(op)) : value;
}

// PUSH, POP, STM and LDM: the address of the lowest word they move (PUSH: SP less the list's
// words; the others: their base).
[[gnu::always_inline]] inline std::uint32_t lowest_word(const std::uint32_t* reg,
                                                        const Decoded& i) {
    switch (i.op) {
        case Op::Push:
            return reg[13] - 4u * i.m;
        case Op::Pop:
            return reg[13];
        default:
            return reg[i.n];
    }
}

// Their base once the words moved: PUSH's SP is the lowest word; the others' base is past the
// words, but for an LDM that loaded it (STM stores a listed base's old value: it is the lowest).
[[gnu::always_inline]] inline void write_back_base(std::uint32_t* reg, const Decoded& i,
                                                   std::uint32_t lowest) {
    switch (i.op) {
        case Op::Push:
            reg[13] = lowest;
            return;
        case Op::Pop:
            reg[13] = lowest + 4u * i.m;
            return;
        case Op::Ldm:
            if (i.imm >> i.n & 1) {
                return;
            }
            [[fallthrough]];
        default:
            reg[i.n] = lowest + 4u * i.m;
            return;
    }
}

// Runs the Compute op `op` on the registers `regs` (`reg`: r0 to r15), the flags kept by `f`.
template <Op op, class F>
[[gnu::always_inline]] inline void compute(CpuRegisters& regs, F& f, const Decoded& i) {
    std::uint32_t* const reg = regs.r.data();
    if constexpr (op == Op::LslImm) {  // amount 0 is MOVS Rd, Rm: C unchanged
        reg[i.d] = f.shift(Shift::Lsl, reg[i.n], i.imm);
    } else if constexpr (op == Op::LsrImm) {
        reg[i.d] = f.shift(Shift::Lsr, reg[i.n], i.imm);
    } else if constexpr (op == Op::AsrImm) {
        reg[i.d] = f.shift(Shift::Asr, reg[i.n], i.imm);
    } else if constexpr (op == Op::AddReg) {
        reg[i.d] = f.add(reg[i.n], reg[i.m], false);
    } else if constexpr (op == Op::SubReg) {
        reg[i.d] = f.add(reg[i.n], ~reg[i.m], true);
    } else if constexpr (op == Op::AddImm3) {
        reg[i.d] = f.add(reg[i.n], i.m, false);
    } else if constexpr (op == Op::SubImm3) {
        reg[i.d] = f.add(reg[i.n], ~std::uint32_t{i.m}, true);
    } else if constexpr (op == Op::MovImm) {
        reg[i.d] = f.nz(i.imm);
    } else if constexpr (op == Op::CmpImm) {
        f.add(reg[i.d], ~i.imm, true);
    } else if constexpr (op == Op::AddImm8) {
        reg[i.d] = f.add(reg[i.d], i.imm, false);
    } else if constexpr (op == Op::SubImm8) {
        reg[i.d] = f.add(reg[i.d], ~i.imm, true);
    } else if constexpr (op == Op::And) {
        reg[i.d] = f.nz(reg[i.d] & reg[i.m]);
    } else if constexpr (op == Op::Eor) {
        reg[i.d] = f.nz(reg[i.d] ^ reg[i.m]);
    } else if constexpr (op == Op::LslReg) {  // by the bottom byte of Rm
        reg[i.d] = f.shift(Shift::Lsl, reg[i.d], reg[i.m] & 0xFF);
    } else if constexpr (op == Op::LsrReg) {
        reg[i.d] = f.shift(Shift::Lsr, reg[i.d], reg[i.m] & 0xFF);
    } else if constexpr (op == Op::AsrReg) {
        reg[i.d] = f.shift(Shift::Asr, reg[i.d], reg[i.m] & 0xFF);
    } else if constexpr (op == Op::Adc) {
        reg[i.d] = f.add(reg[i.d], reg[i.m], f.c());
    } else if constexpr (op == Op::Sbc) {
        reg[i.d] = f.add(reg[i.d], ~reg[i.m], f.c());
    } else if constexpr (op == Op::Ror) {
        reg[i.d] = f.shift(Shift::Ror, reg[i.d], reg[i.m] & 0xFF);
    } else if constexpr (op == Op::Tst) {
        f.nz(reg[i.d] & reg[i.m]);
    } else if constexpr (op == Op::Rsb) {
        reg[i.d] = f.add(~reg[i.m], 0, true);
    } else if constexpr (op == Op::CmpReg || op == Op::CmpHi) {
        f.add(reg[i.d], ~reg[i.m], true);
    } else if constexpr (op == Op::Cmn) {
        f.add(reg[i.d], reg[i.m], false);
    } else if constexpr (op == Op::Orr) {
        reg[i.d] = f.nz(reg[i.d] | reg[i.m]);
    } else if constexpr (op == Op::Mul) {
        reg[i.d] = f.nz(reg[i.d] * reg[i.m]);
    } else if constexpr (op == Op::Bic) {
        reg[i.d] = f.nz(reg[i.d] & ~reg[i.m]);
    } else if constexpr (op == Op::Mvn) {
        reg[i.d] = f.nz(~reg[i.m]);
    } else if constexpr (op == Op::AddSpImm8) {
        reg[i.d] = reg[13] + i.imm;
    } else if constexpr (op == Op::AddSp7) {
        reg[13] = (reg[13] + i.imm) & ~3u;
    } else if constexpr (op == Op::SubSp7) {
        reg[13] = (reg[13] - i.imm) & ~3u;
    } else if constexpr (op == Op::Sxth) {
        reg[i.d] = sign_extend(reg[i.m], 16);
    } else if constexpr (op == Op::Sxtb) {
        reg[i.d] = sign_extend(reg[i.m], 8);
    } else if constexpr (op == Op::Uxth) {
        reg[i.d] = reg[i.m] & 0xFFFF;
    } else if constexpr (op == Op::Uxtb) {
        reg[i.d] = reg[i.m] & 0xFF;
    } else if constexpr (op == Op::Rev) {
        reg[i.d] = __builtin_bswap32(reg[i.m]);
    } else if constexpr (op == Op::Rev16) {
        const std::uint32_t x = reg[i.m];
        reg[i.d] = ((x & 0x00FF00FF) << 8) | ((x >> 8) & 0x00FF00FF);
    } else if constexpr (op == Op::Revsh) {
        const std::uint32_t x = reg[i.m];
        reg[i.d] = sign_extend(((x & 0xFF) << 8) | ((x >> 8) & 0xFF), 16);
    } else if constexpr (op == Op::Cpsid) {
        regs.primask = true;
    } else if constexpr (op == Op::Sev) {
        regs.event = true;
    } else {
        static_assert(op == Op::Nop, "an op of role Compute");
    }
}

}  // namespace vboard
