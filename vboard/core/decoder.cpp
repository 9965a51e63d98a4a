#include "decoder.h"

#include <array>
#include <bit>

namespace vboard {

namespace {

constexpr std::uint8_t bits(std::uint16_t h, unsigned low, unsigned count) {
    return static_cast<std::uint8_t>((h >> low) & ((1u << count) - 1));
}

constexpr std::uint32_t sign_extend(std::uint32_t value, unsigned width) {
    const std::uint32_t m = std::uint32_t{1} << (width - 1);
    return (value ^ m) - m;
}

// Rd in bits 2:0, Rn (or Rm) in bits 5:3, Rm (or a 3-bit immediate) in bits 8:6.
constexpr Decoded low3(Op op, std::uint16_t h) {
    return {op, bits(h, 0, 3), bits(h, 3, 3), bits(h, 6, 3), bits(h, 6, 3)};
}
// Rdn in bits 2:0, Rm in bits 5:3 (the 16 data-processing operations, extends, REV).
constexpr Decoded two_low(Op op, std::uint16_t h) {
    return {op, bits(h, 0, 3), bits(h, 0, 3), bits(h, 3, 3), 0};
}
// Rd in bits 10:8 and an 8-bit immediate, scaled.
constexpr Decoded reg_imm8(Op op, std::uint16_t h, unsigned scale) {
    return {op, bits(h, 8, 3), bits(h, 8, 3), 0, std::uint32_t{bits(h, 0, 8)} * scale};
}
// Rt in bits 2:0, Rn in bits 5:3, a 5-bit offset scaled by the access size.
constexpr Decoded load_store_imm(Op op, std::uint16_t h, unsigned scale) {
    return {op, bits(h, 0, 3), bits(h, 3, 3), 0, std::uint32_t{bits(h, 6, 5)} * scale};
}
// Rd in bits 2:0, Rm in bits 5:3 (in n), the amount in bits 10:6, `zero` when they are 0.
constexpr Decoded shift_imm(Op op, std::uint16_t h, std::uint32_t zero) {
    const std::uint32_t amount = bits(h, 6, 5);
    return {op, bits(h, 0, 3), bits(h, 3, 3), 0, amount != 0 ? amount : zero};
}
constexpr Decoded just(Op op, std::uint32_t imm = 0) {
    return {op, 0, 0, 0, imm};
}

constexpr Decoded decode_data_processing(std::uint16_t h) {
    constexpr Op ops[16] = {Op::And, Op::Eor, Op::LslReg, Op::LsrReg, Op::AsrReg, Op::Adc,
                            Op::Sbc, Op::Ror, Op::Tst,    Op::Rsb,    Op::CmpReg, Op::Cmn,
                            Op::Orr, Op::Mul, Op::Bic,    Op::Mvn};
    return two_low(ops[bits(h, 6, 4)], h);
}

constexpr Decoded decode_special(std::uint16_t h) {
    const std::uint8_t m = bits(h, 3, 4);
    const std::uint8_t dn = static_cast<std::uint8_t>(bits(h, 7, 1) << 3 | bits(h, 0, 3));
    const auto hi = [&](Op op) { return Decoded{op, dn, dn, m, 0}; };
    switch (bits(h, 8, 2)) {
        case 0:  // ADD Rdn, Rm
            if (dn == 15) {
                return m == 15 ? just(Op::Unpredictable) : hi(Op::AddPc);
            }
            return hi(Op::AddHi);
        case 1:  // CMP Rn, Rm (at least one high register, neither PC)
            return (dn < 8 && m < 8) || dn == 15 || m == 15 ? just(Op::Unpredictable)
                                                            : hi(Op::CmpHi);
        case 2:
            return hi(dn == 15 ? Op::MovPc : Op::MovHi);
        default:
            if (h & 0x7) {
                return just(Op::Unpredictable);
            }
            if (h & 0x80) {
                return m == 15 ? just(Op::Unpredictable) : hi(Op::Blx);
            }
            return hi(Op::Bx);
    }
}

// PUSH, POP, STM, LDM: the list in imm (bit 8: LR or PC), its length in m.
constexpr Decoded register_list(Op op, std::uint16_t h, unsigned list_bits) {
    const std::uint32_t list = h & ((1u << list_bits) - 1);
    return {op, 0, bits(h, 8, 3), static_cast<std::uint8_t>(std::popcount(list)), list};
}

constexpr Decoded decode_misc(std::uint16_t h) {
    switch (bits(h, 8, 4)) {
        case 0x0:
            return just(h & 0x80 ? Op::SubSp7 : Op::AddSp7, std::uint32_t{bits(h, 0, 7)} * 4);
        case 0x2: {
            constexpr Op ops[4] = {Op::Sxth, Op::Sxtb, Op::Uxth, Op::Uxtb};
            return two_low(ops[bits(h, 6, 2)], h);
        }
        case 0x4:
        case 0x5:
            return (h & 0x1FF) == 0 ? just(Op::Unpredictable) : register_list(Op::Push, h, 9);
        case 0x6:
            if (h == 0xB662) {
                return just(Op::Cpsie);
            }
            if (h == 0xB672) {
                return just(Op::Cpsid);
            }
            return just(Op::Undefined);
        case 0xA: {
            constexpr Op ops[4] = {Op::Rev, Op::Rev16, Op::Undefined, Op::Revsh};
            return two_low(ops[bits(h, 6, 2)], h);
        }
        case 0xC:
        case 0xD:
            return (h & 0x1FF) == 0 ? just(Op::Unpredictable) : register_list(Op::Pop, h, 9);
        case 0xE:
            return just(Op::Bkpt, bits(h, 0, 8));
        case 0xF:
            if (h & 0xF) {
                return just(Op::Undefined);  // IT is not part of ARMv6-M
            }
            switch (bits(h, 4, 4)) {
                case 2:
                    return just(Op::Wfe);
                case 3:
                    return just(Op::Wfi);
                case 4:
                    return just(Op::Sev);
                default:
                    return just(Op::Nop);  // NOP, YIELD and unallocated hints
            }
        default:
            return just(Op::Undefined);  // CBZ, CBNZ, SETEND and the rest
    }
}

constexpr Decoded decode_multiple(std::uint16_t h) {
    const unsigned n = bits(h, 8, 3);
    const unsigned list = h & 0xFF;
    if (list == 0) {
        return just(Op::Unpredictable);
    }
    if (h & 0x0800) {
        return register_list(Op::Ldm, h, 8);
    }
    // STM with the base in the list stores its old value only if it is the lowest.
    if ((list >> n & 1) && std::countr_zero(list) != static_cast<int>(n)) {
        return just(Op::Unpredictable);
    }
    return register_list(Op::Stm, h, 8);
}

// B<cond> and B: the target's offset from the branch's own address.
constexpr Decoded branch(Op op, std::uint16_t h, unsigned offset_bits) {
    const std::uint32_t offset = sign_extend((h & ((1u << offset_bits) - 1)) << 1, offset_bits + 1);
    return just(op, 4 + offset);
}

constexpr Decoded decode(std::uint16_t h) {
    switch (h >> 11) {
        case 0x00:  // an amount of 0 is MOVS Rd, Rm
            return shift_imm(Op::LslImm, h, 0);
        case 0x01:
            return shift_imm(Op::LsrImm, h, 32);
        case 0x02:
            return shift_imm(Op::AsrImm, h, 32);
        case 0x03: {
            constexpr Op ops[4] = {Op::AddReg, Op::SubReg, Op::AddImm3, Op::SubImm3};
            return low3(ops[bits(h, 9, 2)], h);
        }
        case 0x04:
            return reg_imm8(Op::MovImm, h, 1);
        case 0x05:
            return reg_imm8(Op::CmpImm, h, 1);
        case 0x06:
            return reg_imm8(Op::AddImm8, h, 1);
        case 0x07:
            return reg_imm8(Op::SubImm8, h, 1);
        case 0x08:
            if (h & 0x0400) {
                return decode_special(h);
            }
            return decode_data_processing(h);
        case 0x09:
            return reg_imm8(Op::LdrLit, h, 4);
        case 0x0A:
        case 0x0B: {
            constexpr Op ops[8] = {Op::StrReg, Op::StrhReg, Op::StrbReg, Op::LdrsbReg,
                                   Op::LdrReg, Op::LdrhReg, Op::LdrbReg, Op::LdrshReg};
            return low3(ops[bits(h, 9, 3)], h);
        }
        case 0x0C:
            return load_store_imm(Op::StrImm, h, 4);
        case 0x0D:
            return load_store_imm(Op::LdrImm, h, 4);
        case 0x0E:
            return load_store_imm(Op::StrbImm, h, 1);
        case 0x0F:
            return load_store_imm(Op::LdrbImm, h, 1);
        case 0x10:
            return load_store_imm(Op::StrhImm, h, 2);
        case 0x11:
            return load_store_imm(Op::LdrhImm, h, 2);
        case 0x12:
            return reg_imm8(Op::StrSp, h, 4);
        case 0x13:
            return reg_imm8(Op::LdrSp, h, 4);
        case 0x14:
            return reg_imm8(Op::Adr, h, 4);
        case 0x15:
            return reg_imm8(Op::AddSpImm8, h, 4);
        case 0x16:
        case 0x17:
            return decode_misc(h);
        case 0x18:
        case 0x19:
            return decode_multiple(h);
        case 0x1A:
        case 0x1B:
            switch (bits(h, 8, 4)) {
                case 0xE:
                    return just(Op::Udf, bits(h, 0, 8));
                case 0xF:
                    return just(Op::Svc);
                default:
                    return branch(static_cast<Op>(static_cast<unsigned>(Op::Beq) + bits(h, 8, 4)),
                                  h, 8);
            }
        case 0x1C:
            return branch(Op::B, h, 11);
        case 0x1E:
            return just(Op::Wide);
        default:
            return just(Op::Undefined);  // 0x1D, 0x1F: 32-bit encodings ARMv6-M does not have
    }
}

}  // namespace

Decoded decode_wide(std::uint16_t h1, std::uint16_t h2) {
    if ((h2 & 0xD000) == 0xD000) {
        const std::uint32_t s = h1 >> 10 & 1;
        const std::uint32_t i1 = 1 ^ (h2 >> 13 & 1) ^ s;
        const std::uint32_t i2 = 1 ^ (h2 >> 11 & 1) ^ s;
        const std::uint32_t offset =
            s << 24 | i1 << 23 | i2 << 22 | (h1 & 0x3FFu) << 12 | (h2 & 0x7FFu) << 1;
        return just(Op::Bl, 4 + sign_extend(offset, 25));
    }
    if ((h1 & 0xFFF0) == 0xF380 && (h2 & 0xFF00) == 0x8800) {
        return {Op::Msr, 0, static_cast<std::uint8_t>(h1 & 0xF), 0, h2 & 0xFFu};
    }
    if (h1 == 0xF3EF && (h2 & 0xF000) == 0x8000) {
        return {Op::Mrs, bits(h2, 8, 4), 0, 0, h2 & 0xFFu};
    }
    if (h1 == 0xF3BF &&
        ((h2 & 0xFFF0) == 0x8F40 || (h2 & 0xFFF0) == 0x8F50 || (h2 & 0xFFF0) == 0x8F60)) {
        return just(Op::Barrier);
    }
    if ((h1 & 0xFFF0) == 0xF7F0 && (h2 & 0xF000) == 0xA000) {
        return just(Op::UdfW, (h1 & 0xFu) << 12 | (h2 & 0xFFFu));
    }
    return just(Op::Undefined);
}

// Made by the compiler: the program starts without decoding anything.
constinit const std::array<Decoded, 65536> kDecodeTable = [] {
    std::array<Decoded, 65536> t{};
    for (unsigned h = 0; h < t.size(); ++h) {
        t[h] = decode(static_cast<std::uint16_t>(h));
    }
    return t;
}();

}  // namespace vboard
