#include <fmt/format.h>

#include <algorithm>

#include "cpu.h"
#include "cpu_inline.h"
#include "decoder.h"
#include "op_bodies.h"

namespace vboard {

// ---- instructions --------------------------------------------------------------

// The instruction at `ia`, its halfword `h` already fetched. Returns its cycles.
[[gnu::always_inline]] inline unsigned Cpu::execute(std::uint32_t ia, std::uint16_t h) {
    CpuRegisters& regs = state_.regs;
    std::uint32_t* reg = regs.r.data();
    regs.r[15] = ia + 2;
    const Decoded& i = kDecodeTable[h];

    StepFlags flags(regs);
    switch (i.op) {
#define VBOARD_CASE(name, cycles, read, written, operands, access, role, compile) \
    VBOARD_CASE_##role(name)
#define VBOARD_CASE_Compute(name)          \
    case Op::name:                         \
        compute<Op::name>(regs, flags, i); \
        return facts(Op::name).cycles;
#define VBOARD_CASE_Cond(name) \
    case Op::name:             \
        return branch_if(holds<Op::name>(flags), ia, ia + i.imm);
#define VBOARD_CASE_Access(name)                                                             \
    case Op::name:                                                                           \
        if constexpr (is_load(Op::name)) {                                                   \
            reg[i.d] =                                                                       \
                loaded(Op::name, load<access_size(Op::name)>(address_of<Op::name>(reg, i))); \
        } else {                                                                             \
            store<access_size(Op::name)>(address_of<Op::name>(reg, i), reg[i.d]);            \
        }                                                                                    \
        return facts(Op::name).cycles;
#define VBOARD_CASE_Block(name)
#define VBOARD_CASE_End(name)
#define VBOARD_CASE_Step(name)
        VBOARD_OPS(VBOARD_CASE)
#undef VBOARD_CASE
#undef VBOARD_CASE_Compute
#undef VBOARD_CASE_Cond
#undef VBOARD_CASE_Access
#undef VBOARD_CASE_Block
#undef VBOARD_CASE_End
#undef VBOARD_CASE_Step

        case Op::AddHi:
        case Op::MovHi: {
            const std::uint32_t value =
                i.op == Op::AddHi ? reg[i.d] + read_reg(i.m, ia) : read_reg(i.m, ia);
            if (i.d == 13) {
                write_sp(value);
            } else {
                reg[i.d] = value;
            }
            return 1;
        }
        case Op::AddPc:
            branch_to(ia, (ia + 4 + read_reg(i.m, ia)) & ~1u);
            return 2;
        case Op::MovPc:
            branch_to(ia, read_reg(i.m, ia) & ~1u);
            return 2;
        case Op::Bx:
            return 2 + bx_write_pc(read_reg(i.m, ia));
        case Op::Blx: {
            const std::uint32_t target = reg[i.m];
            reg[14] = (ia + 2) | 1;
            set_thumb(target & 1);
            reg[15] = target & ~1u;
            return 2;
        }

        case Op::LdrLit:
            reg[i.d] = load<4>(((ia + 4) & ~3u) + i.imm);
            return 2;

        case Op::Adr:
            reg[i.d] = ((ia + 4) & ~3u) + i.imm;
            return 1;

        case Op::Push:  // bit 8: LR
        case Op::Pop:   // bit 8: PC
        case Op::Stm:
        case Op::Ldm: {
            std::uint32_t pc = 0;
            transfer_multiple(i, lowest_word(reg, i), pc);
            if (i.op == Op::Pop && (i.imm & 0x100)) {
                return 3 + i.m + bx_write_pc(pc);
            }
            return 1 + i.m;
        }

        case Op::Cpsie:
            clear_primask();
            return 1;
        case Op::Bkpt:
            if (i.imm == kSemihostingBkpt) {
                return semihost();
            }
            set_halt(
                StopReason::Breakpoint,
                fmt::format("breakpoint BKPT #0x{:02x} at pc 0x{:08x}{}", i.imm, ia, describe(ia)));
            reg[15] = ia;
            return 1;
        case Op::Wfe:
            return sleep(Sleep::Wfe);
        case Op::Wfi:
            return sleep(Sleep::Wfi);

        case Op::B:
            branch_to(ia, ia + i.imm);
            return 2;
        case Op::Svc:
            if (exceptions_.priority(kExcSvc) >= exceptions_.execution_priority(regs.primask)) {
                throw Fault{"SVC executed at a priority that does not allow SVCall", ia + 2};
            }
            return enter_exception(kExcSvc, ia + 2);
        case Op::Udf:
            fault(fmt::format("undefined instruction UDF #{}", i.imm));
        case Op::Wide:
            return execute_wide(ia, h);
        case Op::Undefined:
            fault(fmt::format("undefined instruction 0x{:04x}", h));
        case Op::Unpredictable:
            fault(fmt::format("unpredictable instruction 0x{:04x}", h));
        case Op::Bl:
        case Op::Msr:
        case Op::Mrs:
        case Op::Barrier:
        case Op::UdfW:
            break;  // only from decode_wide
        case Op::Const:
        case Op::AddConst:
        case Op::SingleStep:
        case Op::EndAt:
            break;  // only in translated blocks
    }
    __builtin_unreachable();  // every halfword decodes to one of the operations above
}

// BL and BLX are told as calls: the core's own record of them, decoded again from the
// instruction that ran (unless it entered an exception: a fault).
void Cpu::report_step(std::uint32_t ia, unsigned cycles) {
    const CpuRegisters& regs = state_.regs;
    CoreStep step{ia, regs.r[15], 0, cycles, flow_, true};
    // A call leaves LR at the instruction after it: only then is the instruction looked at.
    const bool linked = regs.r[14] == ((ia + 2) | 1) || regs.r[14] == ((ia + 4) | 1);
    std::uint16_t h[2] = {};
    if (flow_ == Flow::Straight && linked && memory_.read(ia, h, 2)) {
        const Op op = kDecodeTable[h[0]].op;
        const bool call = op == Op::Blx || (op == Op::Wide && memory_.read(ia + 2, &h[1], 2) &&
                                            decode_wide(h[0], h[1]).op == Op::Bl);
        if (call) {
            step.flow = Flow::Call;
            step.link = regs.r[14] & ~1u;
        }
    }
    observer_->on_step(step);
}

unsigned Cpu::step(std::uint32_t ia) {
    return execute(ia, fetch(ia));
}

unsigned Cpu::execute_wide(std::uint32_t ia, std::uint16_t h1) {
    CpuRegisters& regs = state_.regs;
    const std::uint16_t h2 = fetch(ia + 2);
    regs.r[15] = ia + 4;
    const Decoded i = decode_wide(h1, h2);
    switch (i.op) {
        case Op::Bl:
            regs.r[14] = (ia + 4) | 1;
            regs.r[15] = ia + i.imm;
            return 3;
        case Op::Msr:
            if (i.n == 13 || i.n == 15) {
                fault(fmt::format("unpredictable MSR from r{}", i.n));
            }
            if (!special_register_ok(i.imm, i.n)) {
                fault(fmt::format("unpredictable MSR to special register {}", i.imm));
            }
            write_special(i.imm, regs.r[i.n]);
            return 3;
        case Op::Mrs:
            if (i.d == 13 || i.d == 15) {
                fault(fmt::format("unpredictable MRS into r{}", i.d));
            }
            if (!special_register_ok(i.imm, i.d)) {
                fault(fmt::format("unpredictable MRS from special register {}", i.imm));
            }
            regs.r[i.d] = read_special(i.imm);
            return 3;
        case Op::Barrier:
            return 3;
        case Op::UdfW:
            fault(fmt::format("undefined instruction UDF.W #{}", i.imm));
        default:
            fault(fmt::format("undefined instruction 0x{:04x} 0x{:04x}", h1, h2));
    }
}

void Cpu::write_special(unsigned sysm, std::uint32_t x) {
    CpuRegisters& regs = state_.regs;
    switch (sysm) {
        case 0:
        case 1:
        case 2:
        case 3:
            regs.n = bit_of(x, 31);
            regs.z = bit_of(x, 30);
            regs.c = bit_of(x, 29);
            regs.v = bit_of(x, 28);
            break;
        case kSysMsp:
            (regs.uses_process_stack() ? regs.other_sp : regs.r[13]) = x & ~3u;
            break;
        case kSysPsp:
            (regs.uses_process_stack() ? regs.r[13] : regs.other_sp) = x & ~3u;
            break;
        case kSysPrimask:
            if (x & 1) {
                regs.primask = true;
            } else {
                clear_primask();
            }
            break;
        case kSysControl:
            if (regs.ipsr == 0) {
                set_mode(0, bit_of(x, 1));
            }
            break;
        default:
            break;  // IPSR and EPSR ignore writes
    }
}

std::uint32_t Cpu::read_special(unsigned sysm) const {
    const CpuRegisters& regs = state_.regs;
    switch (sysm) {
        case kSysMsp:
            return regs.msp();
        case kSysPsp:
            return regs.psp();
        case kSysPrimask:
            return regs.primask;
        case kSysControl:
            return regs.control();
        default:  // the xPSR views: APSR unless bit 2, IPSR with bit 0
            return (sysm & 4 ? 0 : regs.apsr()) | (sysm & 1 ? regs.ipsr & 0x3F : 0);
    }
}

// ---- the run loop: single steps, and blocks where they may run ----------------------

std::optional<StopReason> Cpu::run(const RunLimits& limits, Picos until, bool check_first_stop,
                                   IdleLoopDetector* idle, const std::function<bool()>* go_on) {
    CpuRegisters& regs = state_.regs;
    const std::span<const std::uint32_t> stops = limits.stop_at;
    const Batch bounds{stops, idle, go_on};
    // The cycles left before the time reaches `until`; at least one instruction runs.
    std::uint64_t budget = clock_.cycles_until(until);
    batch_period_ = clock_.period();
    signals_ &= ~kSignalYield;
    bool first = true;
    for (;;) {
        // Only an instruction that ends the batch can clear T: with T clear, the first is
        // single-stepped (and faults). So is the first after a reset or restore from outside,
        // which leave a signal for the run loop: blocks start with none.
        if ((!first || regs.thumb) && signals_ == 0 && translate_ && !log_.has_watches() &&
            observer_ == nullptr) {
            const BlockExit exit = run_blocks(budget, bounds, !first || check_first_stop);
            if (exit == BlockExit::Ended) {
                return halt_;
            }
            if (exit == BlockExit::Stopped) {
                sync_clock();
                signals_ &= ~kSignalYield;
                return StopReason::Address;
            }
        }
        const std::uint32_t ia = regs.r[15];
        if (!stops.empty() && (!first || check_first_stop) &&
            std::ranges::find(stops, ia) != stops.end()) {
            sync_clock();
            signals_ &= ~kSignalYield;
            return StopReason::Address;
        }
        current_ia_ = ia;
        flow_ = Flow::Straight;
        unsigned cycles;
        try {
            if (first && !regs.thumb) [[unlikely]] {
                fault("execution with the T bit clear (a branch to an even address)");
            }
            cycles = execute(ia, fetch(ia));
        } catch (const Fault& f) {
            cycles = take_fault(f, ia);
        }
        if (observer_ != nullptr) [[unlikely]] {
            report_step(ia, cycles);
        }
        unclocked_cycles_ += cycles;
        ++unclocked_instructions_;
        first = false;
        if (batch_ends(cycles, budget, bounds)) {
            return halt_;
        }
    }
}

}  // namespace vboard
