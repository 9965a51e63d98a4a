#include "decoder.h"

#include <array>
#include <bit>

namespace vboard {

namespace {

Op decode_data_processing(unsigned opcode) {
    constexpr Op ops[16] = {Op::And, Op::Eor, Op::LslReg, Op::LsrReg, Op::AsrReg, Op::Adc,
                            Op::Sbc, Op::Ror, Op::Tst,    Op::Rsb,    Op::CmpReg, Op::Cmn,
                            Op::Orr, Op::Mul, Op::Bic,    Op::Mvn};
    return ops[opcode];
}

Op decode_special(std::uint16_t h) {
    const unsigned m = (h >> 3) & 0xF;
    const unsigned dn = ((h >> 4) & 0x8) | (h & 0x7);
    switch ((h >> 8) & 0x3) {
        case 0:  // ADD Rdn, Rm
            return dn == 15 && m == 15 ? Op::Unpredictable : Op::AddHi;
        case 1:  // CMP Rn, Rm (at least one high register, neither PC)
            return (dn < 8 && m < 8) || dn == 15 || m == 15 ? Op::Unpredictable : Op::CmpHi;
        case 2:
            return Op::MovHi;
        default:
            if (h & 0x7) {
                return Op::Unpredictable;
            }
            if (h & 0x80) {
                return m == 15 ? Op::Unpredictable : Op::Blx;
            }
            return Op::Bx;
    }
}

Op decode_misc(std::uint16_t h) {
    switch ((h >> 8) & 0xF) {
        case 0x0:
            return h & 0x80 ? Op::SubSp7 : Op::AddSp7;
        case 0x2: {
            constexpr Op ops[4] = {Op::Sxth, Op::Sxtb, Op::Uxth, Op::Uxtb};
            return ops[(h >> 6) & 3];
        }
        case 0x4:
        case 0x5:
            return (h & 0x1FF) == 0 ? Op::Unpredictable : Op::Push;
        case 0x6:
            if (h == 0xB662) {
                return Op::Cpsie;
            }
            if (h == 0xB672) {
                return Op::Cpsid;
            }
            return Op::Undefined;
        case 0xA: {
            constexpr Op ops[4] = {Op::Rev, Op::Rev16, Op::Undefined, Op::Revsh};
            return ops[(h >> 6) & 3];
        }
        case 0xC:
        case 0xD:
            return (h & 0x1FF) == 0 ? Op::Unpredictable : Op::Pop;
        case 0xE:
            return Op::Bkpt;
        case 0xF:
            if (h & 0xF) {
                return Op::Undefined;  // IT is not part of ARMv6-M
            }
            switch ((h >> 4) & 0xF) {
                case 2:
                    return Op::Wfe;
                case 3:
                    return Op::Wfi;
                case 4:
                    return Op::Sev;
                default:
                    return Op::Nop;  // NOP, YIELD and unallocated hints
            }
        default:
            return Op::Undefined;  // CBZ, CBNZ, SETEND and the rest
    }
}

Op decode_multiple(std::uint16_t h) {
    const unsigned n = (h >> 8) & 7;
    const unsigned list = h & 0xFF;
    if (list == 0) {
        return Op::Unpredictable;
    }
    if (h & 0x0800) {
        return Op::Ldm;
    }
    // STM with the base in the list stores its old value only if it is the lowest.
    if ((list >> n & 1) && std::countr_zero(list) != static_cast<int>(n)) {
        return Op::Unpredictable;
    }
    return Op::Stm;
}

}  // namespace

Op decode(std::uint16_t h) {
    switch (h >> 11) {
        case 0x00:
            return Op::LslImm;
        case 0x01:
            return Op::LsrImm;
        case 0x02:
            return Op::AsrImm;
        case 0x03: {
            constexpr Op ops[4] = {Op::AddReg, Op::SubReg, Op::AddImm3, Op::SubImm3};
            return ops[(h >> 9) & 3];
        }
        case 0x04:
            return Op::MovImm;
        case 0x05:
            return Op::CmpImm;
        case 0x06:
            return Op::AddImm8;
        case 0x07:
            return Op::SubImm8;
        case 0x08:
            if (h & 0x0400) {
                return decode_special(h);
            }
            return decode_data_processing((h >> 6) & 0xF);
        case 0x09:
            return Op::LdrLit;
        case 0x0A:
        case 0x0B: {
            constexpr Op ops[8] = {Op::StrReg, Op::StrhReg, Op::StrbReg, Op::LdrsbReg,
                                   Op::LdrReg, Op::LdrhReg, Op::LdrbReg, Op::LdrshReg};
            return ops[(h >> 9) & 7];
        }
        case 0x0C:
            return Op::StrImm;
        case 0x0D:
            return Op::LdrImm;
        case 0x0E:
            return Op::StrbImm;
        case 0x0F:
            return Op::LdrbImm;
        case 0x10:
            return Op::StrhImm;
        case 0x11:
            return Op::LdrhImm;
        case 0x12:
            return Op::StrSp;
        case 0x13:
            return Op::LdrSp;
        case 0x14:
            return Op::Adr;
        case 0x15:
            return Op::AddSpImm8;
        case 0x16:
        case 0x17:
            return decode_misc(h);
        case 0x18:
        case 0x19:
            return decode_multiple(h);
        case 0x1A:
        case 0x1B:
            switch ((h >> 8) & 0xF) {
                case 0xE:
                    return Op::Udf;
                case 0xF:
                    return Op::Svc;
                default:
                    return Op::BCond;
            }
        case 0x1C:
            return Op::B;
        case 0x1E:
            return Op::Wide;
        default:
            return Op::Undefined;  // 0x1D, 0x1F: 32-bit encodings ARMv6-M does not have
    }
}

namespace {
const std::array<Op, 65536> kTable = [] {
    std::array<Op, 65536> t{};
    for (unsigned h = 0; h < t.size(); ++h) {
        t[h] = decode(static_cast<std::uint16_t>(h));
    }
    return t;
}();
}  // namespace

const Op* const kDecodeTable = kTable.data();

}  // namespace vboard
