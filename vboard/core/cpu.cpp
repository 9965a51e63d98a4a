#include "cpu.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <utility>

#include "decoder.h"
#include "op_bodies.h"

namespace vboard {

namespace {

// Cycle costs of the Cortex-M0+ as modelled (see docs/core.md).
constexpr unsigned kEntryCycles = 15;
constexpr unsigned kReturnCycles = 11;     // unstacking, on top of the returning instruction
constexpr unsigned kTailChainCycles = 11;  // instead of unstacking and stacking again

constexpr std::uint32_t bit_of(std::uint32_t x, unsigned n) {
    return (x >> n) & 1;
}

}  // namespace

Cpu::Cpu(Memory& memory, Bus& bus, Exceptions& exceptions, CoreClock& clock, AccessLog& log,
         Diagnostics& diagnostics)
    : memory_(memory),
      bus_(bus),
      exceptions_(exceptions),
      clock_(clock),
      log_(log),
      diagnostics_(diagnostics),
      flash_(memory.flash_at(0)) {}

void Cpu::reset() {
    state_ = {};
    std::uint32_t sp = 0, pc = 0;
    memory_.read(0, &sp, 4);
    memory_.read(4, &pc, 4);
    CpuRegisters& R = state_.regs;
    write_sp(sp);
    R.r[14] = 0xFFFFFFFF;
    R.r[15] = pc & ~1u;
    R.thumb = pc & 1;
    halt_.reset();
    // A batch running now (from an observer) ends, and the run loop looks again at the
    // events: the parts just reset or restored may have scheduled or cancelled some.
    signals_ = kSignalYield | kSignalOutside;
    ++effects_;
}

void Cpu::restore_state(const std::any& state) {
    StatefulAs::restore_state(state);
    halt_.reset();
    // A batch running now (from an observer) ends, and the run loop looks again at the
    // events: the parts just reset or restored may have scheduled or cancelled some.
    signals_ = kSignalYield | kSignalOutside;
    ++effects_;
}

std::string Cpu::describe(std::uint32_t address) const {
    return describe_ ? describe_(address) : std::string();
}

void Cpu::fault(std::string what) {
    throw Fault{std::move(what)};
}

void Cpu::lock_up(const std::string& why) {
    sync_clock();
    state_.locked_up = true;
    set_halt(StopReason::Lockup, "lockup: " + why);
    diagnostics_.report(clock_.now(), halt_message_, Severity::Error);
}

// ---- memory ----------------------------------------------------------------

[[gnu::always_inline]] inline std::uint16_t Cpu::fetch(std::uint32_t address) {
    std::uint16_t h;
    if (address < kFlashSize) {
        std::memcpy(&h, flash_ + address, 2);
        return h;
    }
    if (address - kRamBase < kRamSize) {
        std::memcpy(&h, memory_.ram_at(address), 2);
        return h;
    }
    fault(fmt::format("instruction fetch from 0x{:08x}, where no memory can be executed", address));
}

void Cpu::unaligned_fault(std::uint32_t address, unsigned size, bool write) {
    fault(fmt::format("unaligned {}-bit {} of 0x{:08x}", size * 8, write ? "write" : "read",
                      address));
}

void Cpu::flash_write_fault(std::uint32_t address, unsigned size) {
    fault(fmt::format("{}-bit write of 0x{:08x} to flash", size * 8, address));
}

template <unsigned N>
[[gnu::always_inline]] inline std::uint32_t Cpu::load(std::uint32_t address) {
    if (address & (N - 1)) [[unlikely]] {
        unaligned_fault(address, N, false);
    }
    std::uint32_t v = 0;
    if (address - kRamBase < kRamSize) {
        std::memcpy(&v, memory_.ram_at(address), N);
        if (log_.has_watches()) [[unlikely]] {
            log_watch(address, N, false, v);
        }
        return v;
    }
    if (address < kFlashSize) {
        std::memcpy(&v, flash_ + address, N);
        return v;
    }
    v = bus_load(address, N);
    last_read_ = {address, v, N};
    return v;
}

template <unsigned N>
[[gnu::always_inline]] inline void Cpu::store(std::uint32_t address, std::uint32_t value) {
    if (address & (N - 1)) [[unlikely]] {
        unaligned_fault(address, N, true);
    }
    if (address - kRamBase < kRamSize) {
        std::uint8_t* p = memory_.ram_at(address);
        std::uint32_t old = 0;
        std::memcpy(&old, p, N);
        if constexpr (N < 4) {
            value &= (std::uint32_t{1} << (N * 8)) - 1;
        }
        if (old != value) {
            ++effects_;
            std::memcpy(p, &value, N);
            store_into_code(address);
        }
        if (log_.has_watches()) [[unlikely]] {
            log_watch(address, N, true, value);
        }
        return;
    }
    if (address < kFlashSize) {
        flash_write_fault(address, N);
    }
    bus_store(address, N, value);
}

std::uint32_t Cpu::bus_load(std::uint32_t address, unsigned size) {
    const BusAttachment* a = bus_.find(address);
    if (!a) {
        fault(
            fmt::format("bus error: {}-bit read of unmapped address 0x{:08x}", size * 8, address));
    }
    sync_clock();
    signals_ |= kSignalOutside;
    // With the read, whether it and the next would return the same and leave the block as it
    // is, asked before it.
    const CoreRead read = a->device->core_read(address - a->base, size);
    if (!read.repeatable) {
        ++effects_;
    }
    ++device_reads_;
    if (!read.taken) {
        fault(fmt::format("bus error: {} refused a {}-bit read of 0x{:08x}", a->device->name(),
                          size * 8, address));
    }
    log_access(address, size, read.value, false, false);
    return read.value;
}

void Cpu::bus_store(std::uint32_t address, unsigned size, std::uint32_t value) {
    const BusAttachment* a = bus_.find(address);
    if (!a) {
        fault(
            fmt::format("bus error: {}-bit write of unmapped address 0x{:08x}", size * 8, address));
    }
    sync_clock();
    signals_ |= kSignalOutside;
    ++effects_;
    if (size < 4) {
        value &= (std::uint32_t{1} << (size * 8)) - 1;
    }
    if (!a->device->write(address - a->base, size, value)) {
        fault(fmt::format("bus error: {} refused a {}-bit write of 0x{:08x}", a->device->name(),
                          size * 8, address));
    }
    log_access(address, size, value, true, false);
}

void Cpu::log_watch(std::uint32_t address, unsigned size, bool write, std::uint32_t value) {
    if (log_.watched(address, size)) {
        sync_clock();
        signals_ |= kSignalOutside;
        if (write) {
            ++effects_;  // a logged write is never a repetition of the one before
        }
        log_access(address, size, value, write, true);
    }
}

std::uint32_t Cpu::store_multiple(std::uint32_t address, unsigned list, std::uint32_t extra) {
    for (unsigned i = 0; i < 8; ++i) {
        if (list >> i & 1) {
            store<4>(address, state_.regs.r[i]);
            address += 4;
        }
    }
    if (list & 0x100) {
        store<4>(address, extra);
        address += 4;
    }
    return address;
}

std::uint32_t Cpu::load_multiple(std::uint32_t address, unsigned list, std::uint32_t& extra) {
    std::uint32_t values[9];
    unsigned k = 0;
    for (unsigned i = 0; i < 9; ++i) {
        if (list >> i & 1) {
            values[k++] = load<4>(address);
            address += 4;
        }
    }
    k = 0;
    for (unsigned i = 0; i < 8; ++i) {
        if (list >> i & 1) {
            state_.regs.r[i] = values[k++];
        }
    }
    if (list & 0x100) {
        extra = values[k];
    }
    return address;
}

// ---- modes, branches, exceptions -----------------------------------------------

void Cpu::set_mode(std::uint32_t ipsr, bool spsel) {
    CpuRegisters& R = state_.regs;
    const bool before = R.uses_process_stack();
    R.ipsr = ipsr;
    R.spsel = spsel;
    if (before != R.uses_process_stack()) {
        std::swap(R.r[13], R.other_sp);
    }
}

void Cpu::branch_to(std::uint32_t ia, std::uint32_t target) {
    state_.regs.r[15] = target;
    if (target <= ia) {
        signals_ |= kSignalLoop;
        loop_branch_ = ia;
    }
}

unsigned Cpu::branch_if(bool taken, std::uint32_t ia, std::uint32_t target) {
    if (!taken) {
        return 1;
    }
    branch_to(ia, target);
    return 2;
}

unsigned Cpu::bx_write_pc(std::uint32_t value) {
    CpuRegisters& R = state_.regs;
    if (R.ipsr != 0 && (value >> 28) == 0xF) {
        return exception_return(value);
    }
    set_thumb(value & 1);
    R.r[15] = value & ~1u;
    return 0;
}

void Cpu::push_frame(std::uint32_t return_address) {
    CpuRegisters& R = state_.regs;
    const std::uint32_t sp = R.r[13];
    const bool realign = sp & 4;
    const std::uint32_t frame = (sp - 0x20) & ~7u;
    const std::uint32_t words[8] = {
        R.r[0],  R.r[1],  R.r[2],         R.r[3],
        R.r[12], R.r[14], return_address, R.xpsr() | (std::uint32_t{realign} << 9)};
    for (unsigned i = 0; i < 8; ++i) {
        store<4>(frame + 4 * i, words[i]);
    }
    R.r[13] = frame;
}

unsigned Cpu::enter_exception(unsigned exception, std::uint32_t return_address) {
    CpuRegisters& R = state_.regs;
    ++effects_;
    signals_ |= kSignalYield;
    try {
        push_frame(return_address);
    } catch (const Fault& f) {
        lock_up(fmt::format("fault while stacking for exception {}: {}", exception, f.what));
        return kEntryCycles;
    }
    R.r[14] = R.ipsr != 0 ? kExcReturnHandler
                          : (R.spsel ? kExcReturnThreadProcess : kExcReturnThreadMain);
    set_mode(exception, false);
    flow_ = Flow::Entry;
    exceptions_.activate(exception);
    raise_attention();  // a more urgent one may be pending too
    std::uint32_t vector = 0;
    memory_.read(4 * exception, &vector, 4);
    R.r[15] = vector & ~1u;
    set_thumb(vector & 1);
    R.event = true;
    state_.sleep = Sleep::Awake;
    return kEntryCycles;
}

unsigned Cpu::exception_return(std::uint32_t exc_return) {
    CpuRegisters& R = state_.regs;
    const unsigned returning = R.ipsr;
    if (exc_return != kExcReturnHandler && exc_return != kExcReturnThreadMain &&
        exc_return != kExcReturnThreadProcess) {
        fault(fmt::format("invalid EXC_RETURN 0x{:08x}", exc_return));
    }
    if (!exceptions_.is_active(returning)) {
        fault(fmt::format("return from exception {}, which is not active", returning));
    }
    ++effects_;
    const bool attention_before = exceptions_.attention();
    exceptions_.deactivate(returning);  // raises attention: the priority drops
    R.event = true;

    // Tail-chaining: a pending exception that would preempt the context being
    // returned to is taken at once, on the frame already stacked.
    const unsigned next = exceptions_.highest_pending();
    if (next != 0 && exceptions_.priority(next) < exceptions_.execution_priority(R.primask)) {
        exceptions_.activate(next);
        raise_attention();
        flow_ = Flow::TailChain;
        R.ipsr = next;
        R.r[14] = exc_return;
        std::uint32_t vector = 0;
        memory_.read(4 * next, &vector, 4);
        R.r[15] = vector & ~1u;
        set_thumb(vector & 1);
        return kTailChainCycles;
    }
    // Nothing pending preempts the context returned to: the attention the drop of the priority
    // raised has been answered, and the batch goes on. Attention raised before (by the
    // returning instruction) ends it for the run loop.
    if (attention_before) {
        signals_ |= kSignalYield;
    } else {
        exceptions_.clear_attention();
    }

    flow_ = Flow::Return;
    const bool to_process = exc_return == kExcReturnThreadProcess;
    const std::uint32_t frame = to_process ? R.psp() : R.msp();
    std::uint32_t words[8];
    try {
        for (unsigned i = 0; i < 8; ++i) {
            words[i] = load<4>(frame + 4 * i);
        }
    } catch (const Fault& f) {
        lock_up(fmt::format("fault while unstacking at exception return: {}", f.what));
        return kReturnCycles;
    }
    const std::uint32_t xpsr = words[7];
    const std::uint32_t stacked_ipsr = xpsr & 0x3F;
    const bool to_thread = exc_return != kExcReturnHandler;
    set_mode(to_thread ? 0 : stacked_ipsr, to_process);
    R.r[13] = frame + 0x20 + (bit_of(xpsr, 9) << 2);
    R.r[0] = words[0];
    R.r[1] = words[1];
    R.r[2] = words[2];
    R.r[3] = words[3];
    R.r[12] = words[4];
    R.r[14] = words[5];
    R.r[15] = words[6] & ~1u;
    R.n = bit_of(xpsr, 31);
    R.z = bit_of(xpsr, 30);
    R.c = bit_of(xpsr, 29);
    R.v = bit_of(xpsr, 28);
    set_thumb(bit_of(xpsr, 24));
    if (to_thread != (stacked_ipsr == 0)) {
        fault(fmt::format("EXC_RETURN 0x{:08x} does not match the stacked IPSR {}", exc_return,
                          stacked_ipsr));
    }
    return kReturnCycles;
}

unsigned Cpu::take_pending_exception() {
    exceptions_.clear_attention();
    if (state_.locked_up) {
        return 0;
    }
    const unsigned n = exceptions_.highest_pending();
    if (n == 0) {
        return 0;
    }
    const int p = exceptions_.priority(n);
    if (state_.sleep != Sleep::Awake && p < exceptions_.execution_priority(false)) {
        state_.sleep = Sleep::Awake;
        ++effects_;
    }
    if (p >= exceptions_.execution_priority(state_.regs.primask)) {
        return 0;
    }
    const std::uint32_t at = state_.regs.r[15];
    flow_ = Flow::Straight;
    const unsigned cycles = enter_exception(n, at);
    if (observer_ != nullptr) [[unlikely]] {
        observer_->on_step({at, state_.regs.r[15], 0, cycles, flow_, false});
    }
    return cycles;
}

unsigned Cpu::take_fault(const Fault& f, std::uint32_t ia) {
    sync_clock();
    ++effects_;
    const std::string where = describe(ia);
    if (exceptions_.execution_priority(state_.regs.primask) < 0) {
        lock_up(fmt::format("{} at pc 0x{:08x}{} while in {}", f.what, ia, where,
                            state_.regs.ipsr == kExcNmi ? "NMI" : "HardFault"));
        return 1;
    }
    const unsigned cycles = enter_exception(kExcHardFault, f.return_address.value_or(ia));
    if (!state_.locked_up) {
        diagnostics_.report(clock_.now(),
                            fmt::format("HardFault: {} at pc 0x{:08x}{}; core now in {}", f.what,
                                        ia, where, handler_name(state_.regs.r[15])),
                            Severity::Error);
    }
    return cycles;
}

// "HardFault_Handler" for the address of that function, else the bare address.
std::string Cpu::handler_name(std::uint32_t address) const {
    const std::string described = describe(address);  // " (in NAME)" or " (in NAME+0xOFF)"
    constexpr std::string_view kIn = " (in ";
    if (described.starts_with(kIn) && described.ends_with(")") &&
        described.find('+') == std::string::npos) {
        return described.substr(kIn.size(), described.size() - kIn.size() - 1);
    }
    return fmt::format("the handler at 0x{:08x}", address);
}

unsigned Cpu::sleep(Sleep kind) {
    CpuRegisters& R = state_.regs;
    if (kind == Sleep::Wfe && R.event) {
        R.event = false;
        return 2;
    }
    if (exceptions_.pending_preempts()) {
        return 2;  // a wake-up is already pending
    }
    ++effects_;
    state_.sleep = kind;
    signals_ |= kSignalYield;
    return 2;
}

// ---- semihosting ---------------------------------------------------------------

unsigned Cpu::semihost() {
    sync_clock();  // the sink may look at the time
    ++effects_;
    signals_ |= kSignalOutside;
    CpuRegisters& R = state_.regs;
    if (auto end = semihosting_.call(R.r[0], R.r[1])) {
        exit_status_ = end->exit_status;
        set_halt(end->reason, std::move(end->message));
    }
    return 1;
}

// ---- instructions --------------------------------------------------------------

// The instruction at `ia`, its halfword `h` already fetched. Returns its cycles.
[[gnu::always_inline]] inline unsigned Cpu::execute(std::uint32_t ia, std::uint16_t h) {
    CpuRegisters& R = state_.regs;
    std::uint32_t* r = R.r.data();
    R.r[15] = ia + 2;
    const Decoded& i = kDecodeTable[h];

    StepFlags flags(R);
    switch (i.op) {
#define VBOARD_CASE(name, cycles, read, written, regs, access, role, compile) \
    VBOARD_CASE_##role(name)
#define VBOARD_CASE_Compute(name)       \
    case Op::name:                      \
        compute<Op::name>(R, flags, i); \
        return facts(Op::name).cycles;
#define VBOARD_CASE_Cond(name) \
    case Op::name:             \
        return branch_if(holds<Op::name>(flags), ia, ia + i.imm);
#define VBOARD_CASE_Block(name)
#define VBOARD_CASE_End(name)
#define VBOARD_CASE_Step(name)
        VBOARD_OPS(VBOARD_CASE)
#undef VBOARD_CASE
#undef VBOARD_CASE_Compute
#undef VBOARD_CASE_Cond
#undef VBOARD_CASE_Block
#undef VBOARD_CASE_End
#undef VBOARD_CASE_Step

        case Op::AddHi:
        case Op::MovHi: {
            const std::uint32_t value =
                i.op == Op::AddHi ? r[i.d] + read_reg(i.m, ia) : read_reg(i.m, ia);
            if (i.d == 13) {
                write_sp(value);
            } else {
                r[i.d] = value;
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
            const std::uint32_t target = r[i.m];
            r[14] = (ia + 2) | 1;
            set_thumb(target & 1);
            r[15] = target & ~1u;
            return 2;
        }

        case Op::LdrLit:
            r[i.d] = load<4>(((ia + 4) & ~3u) + i.imm);
            return 2;
        case Op::StrReg:
            store<4>(r[i.n] + r[i.m], r[i.d]);
            return 2;
        case Op::StrhReg:
            store<2>(r[i.n] + r[i.m], r[i.d]);
            return 2;
        case Op::StrbReg:
            store<1>(r[i.n] + r[i.m], r[i.d]);
            return 2;
        case Op::LdrsbReg:
            r[i.d] = sign_extend(load<1>(r[i.n] + r[i.m]), 8);
            return 2;
        case Op::LdrReg:
            r[i.d] = load<4>(r[i.n] + r[i.m]);
            return 2;
        case Op::LdrhReg:
            r[i.d] = load<2>(r[i.n] + r[i.m]);
            return 2;
        case Op::LdrbReg:
            r[i.d] = load<1>(r[i.n] + r[i.m]);
            return 2;
        case Op::LdrshReg:
            r[i.d] = sign_extend(load<2>(r[i.n] + r[i.m]), 16);
            return 2;
        case Op::StrImm:
            store<4>(r[i.n] + i.imm, r[i.d]);
            return 2;
        case Op::LdrImm:
            r[i.d] = load<4>(r[i.n] + i.imm);
            return 2;
        case Op::StrbImm:
            store<1>(r[i.n] + i.imm, r[i.d]);
            return 2;
        case Op::LdrbImm:
            r[i.d] = load<1>(r[i.n] + i.imm);
            return 2;
        case Op::StrhImm:
            store<2>(r[i.n] + i.imm, r[i.d]);
            return 2;
        case Op::LdrhImm:
            r[i.d] = load<2>(r[i.n] + i.imm);
            return 2;
        case Op::StrSp:
            store<4>(r[13] + i.imm, r[i.d]);
            return 2;
        case Op::LdrSp:
            r[i.d] = load<4>(r[13] + i.imm);
            return 2;

        case Op::Adr:
            r[i.d] = ((ia + 4) & ~3u) + i.imm;
            return 1;

        case Op::Push: {  // bit 8: LR
            const std::uint32_t base = r[13] - 4u * i.m;
            store_multiple(base, i.imm, r[14]);
            r[13] = base;
            return 1 + i.m;
        }
        case Op::Pop: {  // bit 8: PC
            std::uint32_t pc = 0;
            r[13] = load_multiple(r[13], i.imm, pc);
            if (i.imm & 0x100) {
                return 3 + i.m + bx_write_pc(pc);
            }
            return 1 + i.m;
        }
        case Op::Stm:  // the base, if listed, is the lowest: its old value is stored
            r[i.n] = store_multiple(r[i.n], i.imm, 0);
            return 1 + i.m;
        case Op::Ldm: {  // written back only when the base is not loaded
            std::uint32_t unused = 0;
            const std::uint32_t end = load_multiple(r[i.n], i.imm, unused);
            if (!(i.imm >> i.n & 1)) {
                r[i.n] = end;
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
            r[15] = ia;
            return 1;
        case Op::Wfe:
            return sleep(Sleep::Wfe);
        case Op::Wfi:
            return sleep(Sleep::Wfi);

        case Op::B:
            branch_to(ia, ia + i.imm);
            return 2;
        case Op::Svc:
            if (exceptions_.priority(kExcSvc) >= exceptions_.execution_priority(R.primask)) {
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
        case Op::Generic:
        case Op::Next:
            break;  // only in translated blocks
    }
    __builtin_unreachable();  // every halfword decodes to one of the operations above
}

// After an access outside the core alone, the run loop may let the batch go on: the deadline
// stands if the rate stayed (the budget counts cycles at it), and T is still set (an observer
// may have put an even PC).
[[gnu::always_inline]] inline bool Cpu::goes_on_after_outside(const Batch& bounds) {
    if (signals_ == kSignalOutside && bounds.go_on != nullptr && clock_.period() == batch_period_ &&
        state_.regs.thumb && (*bounds.go_on)()) {
        signals_ = 0;
        return true;
    }
    return false;
}

[[gnu::always_inline]] inline bool Cpu::batch_ends(std::uint64_t cycles, std::uint64_t& budget,
                                                   const Batch& bounds) {
    if (signals_ != 0) [[unlikely]] {
        if (signals_ & kSignalLoop) {
            signals_ &= ~kSignalLoop;
            if (bounds.idle != nullptr && !bounds.idle->passes_over(loop_branch_)) {
                note_loop_arrival(*bounds.idle);
            }
        }
        if (signals_ != 0 && !goes_on_after_outside(bounds)) {
            sync_clock();
            signals_ &= ~kSignalYield;
            return true;
        }
    }
    if (cycles >= budget) {
        sync_clock();
        return true;
    }
    budget -= cycles;
    return false;
}

// BL and BLX are told as calls: the core's own record of them, decoded again from the
// instruction that ran (unless it entered an exception: a fault).
void Cpu::report_step(std::uint32_t ia, unsigned cycles) {
    const CpuRegisters& R = state_.regs;
    CoreStep step{ia, R.r[15], 0, cycles, flow_, true};
    // A call leaves LR at the instruction after it: only then is the instruction looked at.
    const bool linked = R.r[14] == ((ia + 2) | 1) || R.r[14] == ((ia + 4) | 1);
    std::uint16_t h[2] = {};
    if (flow_ == Flow::Straight && linked && memory_.read(ia, h, 2)) {
        const Op op = kDecodeTable[h[0]].op;
        const bool call = op == Op::Blx || (op == Op::Wide && memory_.read(ia + 2, &h[1], 2) &&
                                            decode_wide(h[0], h[1]).op == Op::Bl);
        if (call) {
            step.flow = Flow::Call;
            step.link = R.r[14] & ~1u;
        }
    }
    observer_->on_step(step);
}

unsigned Cpu::step(std::uint32_t ia) {
    return execute(ia, fetch(ia));
}

const BlockOp* Cpu::split_at_deadline(const BlockOp* ops, std::uint64_t budget) {
    std::size_t k = 1;  // the first op starts the budget's cycles in: the first not to run
    while (ops[k].before < budget) {
        ++k;
    }
    std::copy(ops, ops + k, split_.begin());
    const BlockOp& rest = ops[k];
    split_[k] = {{Op::Next, 0, 0, 0, rest.ia}, rest.ia, rest.before, rest.index};
    return split_.data();
}

// The ops dispatch through a table of label addresses (GCC's computed goto, also in Clang):
// one indirect jump per instruction, each predicted on its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

Cpu::BlockExit Cpu::run_blocks(std::uint64_t& budget, const Batch& bounds, bool check_first_stop) {
    // An op of a block has a handler op_NAME; one never in a block (Role::Step) has none.
#define VBOARD_HANDLER(name, cycles, read, written, regs, access, role, compile) \
    VBOARD_HANDLER_##role(name),
#define VBOARD_HANDLER_Compute(name) &&op_##name
#define VBOARD_HANDLER_Block(name) &&op_##name
#define VBOARD_HANDLER_Cond(name) &&op_##name
#define VBOARD_HANDLER_End(name) &&op_##name
#define VBOARD_HANDLER_Step(name) &&never
    static const void* const kHandlers[] = {VBOARD_OPS(VBOARD_HANDLER)};
#undef VBOARD_HANDLER
#undef VBOARD_HANDLER_Compute
#undef VBOARD_HANDLER_Block
#undef VBOARD_HANDLER_Cond
#undef VBOARD_HANDLER_End
#undef VBOARD_HANDLER_Step

    CpuRegisters& R = state_.regs;
    std::uint32_t* const r = R.r.data();
    std::uint8_t* ram = nullptr;
    // Stores into SRAM go the long way while SRAM code is translated (store_into_code).
    bool plain_ram = true;
    const BlockOp* op = nullptr;
    std::uint64_t cycles = 0;  // of the block that ran
    // The flags live here while the block runs.
    BlockFlags flags;
    const auto load_flags = [&]() __attribute__((always_inline)) {
        flags.load(R);
    };
    const auto store_flags = [&]() __attribute__((always_inline)) {
        flags.store(R);
    };
    // The block's cycles and instructions already added to the unclocked counts.
    std::uint32_t done_cycles = 0, done_instructions = 0;
    // Before anything outside the core may look: the clock up to the op's start, PC, the
    // flags, the address for the access log.
    const auto publish = [&]() __attribute__((always_inline)) {
        unclocked_cycles_ += op->before - done_cycles;
        unclocked_instructions_ += op->index - done_instructions;
        done_cycles = op->before;
        done_instructions = op->index;
        current_ia_ = op->ia;
        r[15] = op->ia + 2;
        store_flags();
    };
    const auto ram_words = [&](std::uint32_t address, std::uint32_t words)
        __attribute__((always_inline)) {
        return (address & 3) == 0 && address - kRamBase < kRamSize &&
               4 * words <= kRamSize - (address - kRamBase);
    };
    const auto put_word = [&](std::uint32_t address, std::uint32_t value)
        __attribute__((always_inline)) {
        std::uint8_t* p = ram + (address - kRamBase);
        std::uint32_t old;
        std::memcpy(&old, p, 4);
        if (old != value) {
            ++effects_;
            std::memcpy(p, &value, 4);
        }
    };
    const auto get_word = [&](std::uint32_t address) __attribute__((always_inline)) {
        std::uint32_t value;
        std::memcpy(&value, ram + (address - kRamBase), 4);
        return value;
    };
    const auto same = [](std::uint32_t x) __attribute__((always_inline)) {
        return x;
    };
    const auto byte_signed = [](std::uint32_t x) __attribute__((always_inline)) {
        return sign_extend(x, 8);
    };
    const auto halfword_signed = [](std::uint32_t x) __attribute__((always_inline)) {
        return sign_extend(x, 16);
    };
    std::uint32_t tail = 0;  // the last instruction's cycles
    bool taken = false;

#define VBOARD_NEXT() goto* kHandlers[static_cast<unsigned>((++op)->i.op)]
// Through the bus (or the checks and faults of load and store): the state published first,
// the flags taken back after (an observer may have restored a snapshot). An op that went this
// way ends with VBOARD_CHECK: the block is left after it when it signalled, unless the signal
// was an access outside the core after which the batch goes on (as batch_ends would let it):
// then the block goes on too, without a look-up of the rest of it.
#define VBOARD_SLOW(statement) \
    do {                       \
        publish();             \
        statement;             \
        load_flags();          \
    } while (0)
#define VBOARD_CHECK()                                         \
    do {                                                       \
        if (signals_ != 0 && !goes_on_after_outside(bounds)) { \
            goto leave_after;                                  \
        }                                                      \
    } while (0)
// Rt = convert(the N-byte value at address).
#define VBOARD_LOAD(N, address, target, convert)               \
    do {                                                       \
        const std::uint32_t a_ = (address);                    \
        std::uint32_t v_ = 0;                                  \
        if ((a_ & ((N)-1)) == 0 && a_ - kRamBase < kRamSize) { \
            std::memcpy(&v_, ram + (a_ - kRamBase), N);        \
            target = convert(v_);                              \
        } else if ((a_ & ((N)-1)) == 0 && a_ < kFlashSize) {   \
            std::memcpy(&v_, flash_ + a_, N);                  \
            target = convert(v_);                              \
        } else {                                               \
            VBOARD_SLOW(v_ = load<N>(a_));                     \
            target = convert(v_);                              \
            VBOARD_CHECK();                                    \
        }                                                      \
    } while (0)
#define VBOARD_STORE(N, address, value)                                     \
    do {                                                                    \
        const std::uint32_t a_ = (address);                                 \
        std::uint32_t v_ = (value);                                         \
        if (plain_ram && (a_ & ((N)-1)) == 0 && a_ - kRamBase < kRamSize) { \
            std::uint8_t* p_ = ram + (a_ - kRamBase);                       \
            std::uint32_t old_ = 0;                                         \
            std::memcpy(&old_, p_, N);                                      \
            if constexpr ((N) < 4) {                                        \
                v_ &= (std::uint32_t{1} << ((N)*8)) - 1;                    \
            }                                                               \
            if (old_ != v_) {                                               \
                ++effects_;                                                 \
                std::memcpy(p_, &v_, N);                                    \
            }                                                               \
        } else {                                                            \
            VBOARD_SLOW(store<N>(a_, v_));                                  \
            VBOARD_CHECK();                                                 \
        }                                                                   \
    } while (0)

    // The flags stay in the locals from block to block; R has them whenever something else
    // may look (publish, a loop arrival) and when this returns.
    load_flags();
    for (bool check_stop = check_first_stop;; check_stop = true) {
        const std::uint32_t ia = r[15];
        if (check_stop && !bounds.stops.empty() &&
            std::ranges::find(bounds.stops, ia) != bounds.stops.end()) {
            store_flags();
            return BlockExit::Stopped;
        }
        Block* const b = blocks_.find(ia);
        if (b == nullptr) {
            store_flags();
            return BlockExit::Step;
        }
        for (const std::uint32_t s : bounds.stops) {
            if (s > ia && s <= ia + b->span) {
                store_flags();
                return BlockExit::Step;
            }
        }
        op = blocks_.ops() + (b->first - 1);
        if (b->guard >= budget) {
            op = split_at_deadline(op, budget);
        } else if (const void* const code = code_of(*b, bounds.idle)) {
            store_flags();
            cycles = run_code(code, budget, bounds);
            load_flags();
            goto finished;
        }
        ram = memory_.ram_at(kRamBase);
        plain_ram = !blocks_.has_ram_code();
        done_cycles = 0;
        done_instructions = 0;
        try {
            goto* kHandlers[static_cast<unsigned>(op->i.op)];

#define VBOARD_LABEL(name, cycles, read, written, regs, access, role, compile) \
    VBOARD_LABEL_##role(name)
#define VBOARD_LABEL_Compute(name)                  \
    op_##name : compute<Op::name>(R, flags, op->i); \
    VBOARD_NEXT();
#define VBOARD_LABEL_Cond(name)                 \
    op_##name : taken = holds<Op::name>(flags); \
    goto conditional;
#define VBOARD_LABEL_Block(name)
#define VBOARD_LABEL_End(name)
#define VBOARD_LABEL_Step(name)
            VBOARD_OPS(VBOARD_LABEL)
#undef VBOARD_LABEL
#undef VBOARD_LABEL_Compute
#undef VBOARD_LABEL_Cond
#undef VBOARD_LABEL_Block
#undef VBOARD_LABEL_End
#undef VBOARD_LABEL_Step

        op_AddHi:  // Rm is not PC here (AddConst)
            if (op->i.d == 13) {
                write_sp(r[13] + r[op->i.m]);
            } else {
                r[op->i.d] += r[op->i.m];
            }
            VBOARD_NEXT();
        op_MovHi:  // Rm is not PC here (Const)
            if (op->i.d == 13) {
                write_sp(r[op->i.m]);
            } else {
                r[op->i.d] = r[op->i.m];
            }
            VBOARD_NEXT();
        op_Const:
            if (op->i.d == 13) {
                write_sp(op->i.imm);
            } else {
                r[op->i.d] = op->i.imm;
            }
            VBOARD_NEXT();
        op_AddConst:
            if (op->i.d == 13) {
                write_sp(r[13] + op->i.imm);
            } else {
                r[op->i.d] += op->i.imm;
            }
            VBOARD_NEXT();
        op_LdrLit:  // from SRAM or beyond; the address is resolved
            VBOARD_LOAD(4, op->i.imm, r[op->i.d], same);
            VBOARD_NEXT();
        op_StrReg:
            VBOARD_STORE(4, r[op->i.n] + r[op->i.m], r[op->i.d]);
            VBOARD_NEXT();
        op_StrhReg:
            VBOARD_STORE(2, r[op->i.n] + r[op->i.m], r[op->i.d]);
            VBOARD_NEXT();
        op_StrbReg:
            VBOARD_STORE(1, r[op->i.n] + r[op->i.m], r[op->i.d]);
            VBOARD_NEXT();
        op_LdrsbReg:
            VBOARD_LOAD(1, r[op->i.n] + r[op->i.m], r[op->i.d], byte_signed);
            VBOARD_NEXT();
        op_LdrReg:
            VBOARD_LOAD(4, r[op->i.n] + r[op->i.m], r[op->i.d], same);
            VBOARD_NEXT();
        op_LdrhReg:
            VBOARD_LOAD(2, r[op->i.n] + r[op->i.m], r[op->i.d], same);
            VBOARD_NEXT();
        op_LdrbReg:
            VBOARD_LOAD(1, r[op->i.n] + r[op->i.m], r[op->i.d], same);
            VBOARD_NEXT();
        op_LdrshReg:
            VBOARD_LOAD(2, r[op->i.n] + r[op->i.m], r[op->i.d], halfword_signed);
            VBOARD_NEXT();
        op_StrImm:
            VBOARD_STORE(4, r[op->i.n] + op->i.imm, r[op->i.d]);
            VBOARD_NEXT();
        op_LdrImm:
            VBOARD_LOAD(4, r[op->i.n] + op->i.imm, r[op->i.d], same);
            VBOARD_NEXT();
        op_StrbImm:
            VBOARD_STORE(1, r[op->i.n] + op->i.imm, r[op->i.d]);
            VBOARD_NEXT();
        op_LdrbImm:
            VBOARD_LOAD(1, r[op->i.n] + op->i.imm, r[op->i.d], same);
            VBOARD_NEXT();
        op_StrhImm:
            VBOARD_STORE(2, r[op->i.n] + op->i.imm, r[op->i.d]);
            VBOARD_NEXT();
        op_LdrhImm:
            VBOARD_LOAD(2, r[op->i.n] + op->i.imm, r[op->i.d], same);
            VBOARD_NEXT();
        op_StrSp:
            VBOARD_STORE(4, r[13] + op->i.imm, r[op->i.d]);
            VBOARD_NEXT();
        op_LdrSp:
            VBOARD_LOAD(4, r[13] + op->i.imm, r[op->i.d], same);
            VBOARD_NEXT();
        op_Push : {  // bit 8: LR
            const std::uint32_t base = r[13] - 4u * op->i.m;
            if (plain_ram && ram_words(base, op->i.m)) {
                std::uint32_t a = base;
                for (unsigned k = 0; k < 8; ++k) {
                    if (op->i.imm >> k & 1) {
                        put_word(a, r[k]);
                        a += 4;
                    }
                }
                if (op->i.imm & 0x100) {
                    put_word(a, r[14]);
                }
            } else {
                VBOARD_SLOW(store_multiple(base, op->i.imm, r[14]));
            }
            r[13] = base;
            VBOARD_CHECK();
            VBOARD_NEXT();
        }
        op_Pop:  // without PC (Generic)
        op_Ldm : {
            const bool pop = op->i.op == Op::Pop;
            const std::uint32_t base = pop ? r[13] : r[op->i.n];
            std::uint32_t end;
            if (ram_words(base, op->i.m)) {
                // The base is read once above: a listed base takes the loaded value.
                end = base;
                for (unsigned k = 0; k < 8; ++k) {
                    if (op->i.imm >> k & 1) {
                        r[k] = get_word(end);
                        end += 4;
                    }
                }
            } else {
                std::uint32_t unused = 0;
                VBOARD_SLOW(end = load_multiple(base, op->i.imm, unused));
            }
            if (pop) {
                r[13] = end;
            } else if (!(op->i.imm >> op->i.n & 1)) {
                r[op->i.n] = end;
            }
            VBOARD_CHECK();
            VBOARD_NEXT();
        }
        op_Stm : {  // the base, if listed, is the lowest: its old value is stored
            const std::uint32_t base = r[op->i.n];
            std::uint32_t end;
            if (plain_ram && ram_words(base, op->i.m)) {
                end = base;
                for (unsigned k = 0; k < 8; ++k) {
                    if (op->i.imm >> k & 1) {
                        put_word(end, r[k]);
                        end += 4;
                    }
                }
            } else {
                VBOARD_SLOW(end = store_multiple(base, op->i.imm, 0));
            }
            r[op->i.n] = end;
            VBOARD_CHECK();
            VBOARD_NEXT();
        }
        op_Mrs:  // of a register special_register_ok accepts
            store_flags();
            r[op->i.d] = read_special(op->i.imm);
            VBOARD_NEXT();
        op_Msr:  // the same; PRIMASK cleared with an exception pending ends the block
            publish();
            write_special(op->i.imm, r[op->i.n]);
            load_flags();
            if (signals_ != 0) {
                r[15] = op->ia + 4;
                goto leave_after;
            }
            VBOARD_NEXT();
        op_Barrier:
            VBOARD_NEXT();

        op_B:
            taken = true;
        conditional:
            if (taken) {
                branch_to(op->ia, op->i.imm);
                tail = 2;
            } else {
                r[15] = op->ia + 2;
                tail = 1;
            }
            goto leave_at;
        op_Bl:
            r[14] = (op->ia + 4) | 1;
            r[15] = op->i.imm;
            tail = 3;
            goto leave_at;
        op_Next:  // no instruction
            r[15] = op->i.imm;
            unclocked_cycles_ += op->before - done_cycles;
            unclocked_instructions_ += op->index - done_instructions;
            cycles = op->before;
            goto finished;
        op_Generic:
            publish();
            tail = step(op->ia);
            load_flags();
            unclocked_cycles_ += tail;
            ++unclocked_instructions_;
            cycles = op->before + tail;
            goto finished;
        never:
            __builtin_unreachable();

        leave_after:  // after `op`, which is not the last and published its state
            unclocked_cycles_ += op[1].before - done_cycles;
            unclocked_instructions_ += op->index + 1 - done_instructions;
            cycles = op[1].before;
            goto finished;
        leave_at:  // after the last op, of `tail` cycles
            unclocked_cycles_ += op->before + tail - done_cycles;
            unclocked_instructions_ += op->index + 1 - done_instructions;
            cycles = op->before + tail;
        } catch (const Fault& f) {
            // Every fault comes from a VBOARD_SLOW or Generic op, which published its state.
            const unsigned entry = take_fault(f, op->ia);
            load_flags();
            unclocked_cycles_ += entry;
            ++unclocked_instructions_;
            cycles = op->before + entry;
        }
    finished:
        if (signals_ != 0) {
            store_flags();  // a loop arrival compares them
        }
        if (batch_ends(cycles, budget, bounds)) {
            store_flags();
            return BlockExit::Ended;
        }
    }
#undef VBOARD_NEXT
#undef VBOARD_SLOW
#undef VBOARD_CHECK
#undef VBOARD_LOAD
#undef VBOARD_STORE
}

#pragma GCC diagnostic pop

#ifdef VBOARD_JIT

void Cpu::set_jit_code_bytes(std::size_t code_bytes) {
    jit_code_bytes_ = code_bytes;
    jit_.reset();
    blocks_.forget_code();
}

std::uint64_t Cpu::jit_flushes() const {
    return jit_ ? jit_->flushes() : 0;
}

const void* Cpu::compile(Block& b, IdleLoopDetector* idle) {
    if (!jit_) {
        const auto at = [this](const auto& member) {
            return reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(this);
        };
        const Jit::Core core{this,
                             at(state_.regs),
                             at(unclocked_cycles_),
                             at(unclocked_instructions_),
                             at(effects_),
                             at(signals_),
                             at(loop_branch_),
                             kSignalLoop,
                             &Cpu::code_load,
                             &Cpu::code_store,
                             &Cpu::code_clear_primask,
                             &Cpu::code_step,
                             &Cpu::code_loop};
        jit_ = std::make_unique<Jit>(core, jit_code_bytes_);
    }
    b.code = jit_->compile(blocks_, b, idle);
    jit_declined_ = jit_->declined();
    return b.code == jit_declined_ ? nullptr : b.code;
}

std::uint64_t Cpu::run_code(const void* code, std::uint64_t& budget, const Batch& bounds) {
    JitFrame frame{&bounds,
                   bounds.idle,
                   budget,
                   memory_.ram_at(kRamBase),
                   flash_,
                   0,
                   0,
                   0,
                   {},
                   bounds.stops.empty(),
                   !blocks_.has_ram_code()};
    const std::uint64_t cycles = jit_->run(code, frame);
    budget = frame.budget;
    if (frame.error) {
        std::rethrow_exception(frame.error);
    }
    return cycles;
}

void Cpu::publish(JitFrame& frame, const BlockOp& op) {
    unclocked_cycles_ += op.before - frame.done_cycles;
    unclocked_instructions_ += op.index - frame.done_instructions;
    frame.done_cycles = op.before;
    frame.done_instructions = op.index;
    current_ia_ = op.ia;
    state_.regs.r[15] = op.ia + 2;
}

// An access of a block's code outside its inline paths, as run_blocks' VBOARD_SLOW and
// VBOARD_CHECK make it: 0 when the block goes on after it, else frame.cycles holds the
// block's cycles.
template <class F>
std::uint32_t Cpu::code_access(JitFrame& frame, std::uint32_t index, F access) {
    const BlockOp& op = blocks_.ops()[index];
    publish(frame, op);
    frame.chain = false;  // the next block is looked up (memory may have changed from outside)
    try {
        access(op);
    } catch (const Fault& f) {
        const unsigned entry = take_fault(f, op.ia);
        unclocked_cycles_ += entry;
        ++unclocked_instructions_;
        frame.cycles = op.before + entry;
        frame.ram = memory_.ram_at(kRamBase);
        return 1;
    } catch (...) {
        frame.error = std::current_exception();
        frame.cycles = 0;
        return 1;
    }
    frame.ram = memory_.ram_at(kRamBase);
    if (signals_ != 0 && !goes_on_after_outside(*static_cast<const Batch*>(frame.batch))) {
        return leave_after(frame, op);
    }
    return 0;
}

std::uint32_t Cpu::leave_after(JitFrame& frame, const BlockOp& op) {
    const BlockOp& next = (&op)[1];
    unclocked_cycles_ += next.before - frame.done_cycles;
    unclocked_instructions_ += op.index + 1u - frame.done_instructions;
    frame.cycles = next.before;
    return 1;
}

std::uint32_t Cpu::code_load(Cpu* cpu, JitFrame* frame, std::uint32_t index,
                             std::uint32_t address) {
    return cpu->code_access(*frame, index, [&](const BlockOp& op) {
        std::uint32_t* r = cpu->state_.regs.r.data();
        std::uint32_t& to = r[op.i.d];
        std::uint32_t unused = 0;
        switch (op.i.op) {
            case Op::Pop:  // without PC
                r[13] = cpu->load_multiple(address, op.i.imm, unused);
                return;
            case Op::Ldm: {  // written back only when the base is not loaded
                const std::uint32_t end = cpu->load_multiple(address, op.i.imm, unused);
                if (!(op.i.imm >> op.i.n & 1)) {
                    r[op.i.n] = end;
                }
                return;
            }
            case Op::LdrsbReg:
                to = sign_extend(cpu->load<1>(address), 8);
                return;
            case Op::LdrbReg:
            case Op::LdrbImm:
                to = cpu->load<1>(address);
                return;
            case Op::LdrshReg:
                to = sign_extend(cpu->load<2>(address), 16);
                return;
            case Op::LdrhReg:
            case Op::LdrhImm:
                to = cpu->load<2>(address);
                return;
            default:
                to = cpu->load<4>(address);
                return;
        }
    });
}

std::uint32_t Cpu::code_store(Cpu* cpu, JitFrame* frame, std::uint32_t index, std::uint32_t address,
                              std::uint32_t value) {
    return cpu->code_access(*frame, index, [&](const BlockOp& op) {
        std::uint32_t* r = cpu->state_.regs.r.data();
        switch (op.i.op) {
            case Op::Push:
                cpu->store_multiple(address, op.i.imm, r[14]);
                r[13] = address;
                return;
            case Op::Stm:  // the base, if listed, is the lowest: its old value is stored
                r[op.i.n] = cpu->store_multiple(address, op.i.imm, 0);
                return;
            case Op::StrbReg:
            case Op::StrbImm:
                cpu->store<1>(address, value);
                return;
            case Op::StrhReg:
            case Op::StrhImm:
                cpu->store<2>(address, value);
                return;
            default:
                cpu->store<4>(address, value);
                return;
        }
    });
}

// MSR PRIMASK with bit 0 clear while PRIMASK is set: with an exception pending that would
// preempt, the block ends after it, as in run_blocks.
std::uint32_t Cpu::code_clear_primask(Cpu* cpu, JitFrame* frame, std::uint32_t index) {
    const BlockOp& op = cpu->blocks_.ops()[index];
    cpu->clear_primask();  // looks at nothing but the exceptions' state
    if (cpu->signals_ == 0) {
        return 0;
    }
    cpu->publish(*frame, op);
    cpu->state_.regs.r[15] = op.ia + 4;
    return cpu->leave_after(*frame, op);
}

std::uint64_t Cpu::code_step(Cpu* cpu, JitFrame* frame, std::uint32_t index) {
    const BlockOp& op = cpu->blocks_.ops()[index];
    cpu->publish(*frame, op);
    unsigned tail;
    try {
        tail = cpu->step(op.ia);
    } catch (const Fault& f) {
        tail = cpu->take_fault(f, op.ia);
    } catch (...) {
        frame->error = std::current_exception();
        return 0;
    }
    cpu->unclocked_cycles_ += tail;
    ++cpu->unclocked_instructions_;
    return op.before + tail;
}

void Cpu::code_loop(Cpu* cpu, JitFrame* frame) {
    if (!frame->idle->passes_over(cpu->loop_branch_)) {
        cpu->note_loop_arrival(*frame->idle);
    }
}

#else

void Cpu::set_jit_code_bytes(std::size_t) {}

std::uint64_t Cpu::jit_flushes() const {
    return 0;
}

std::uint64_t Cpu::run_code(const void*, std::uint64_t&, const Batch&) {
    __builtin_unreachable();
}

#endif

void Cpu::note_loop_arrival(IdleLoopDetector& idle) {
    const CpuRegisters& R = state_.regs;
    if (const auto pass =
            idle.arrive({R.r[15], loop_branch_, R, clock_.cycles() + unclocked_cycles_,
                         clock_.instructions() + unclocked_instructions_, effects_, log_.total(),
                         events_, device_reads_, reads_at_event_},
                        [this] { return last_read_stands(); })) {
        idle_pass_ = *pass;
        signals_ |= kSignalIdlePass;
    }
}

bool Cpu::last_read_stands() const {
    const BusAttachment* a = bus_.find(last_read_.address);
    return a != nullptr &&
           a->device->peek(last_read_.address - a->base, last_read_.size) == last_read_.value;
}

std::optional<StopReason> Cpu::run(const RunLimits& limits, Picos until, bool check_first_stop,
                                   IdleLoopDetector* idle, const std::function<bool()>* go_on) {
    CpuRegisters& R = state_.regs;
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
        if ((!first || R.thumb) && signals_ == 0 && translate_ && !log_.has_watches() &&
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
        const std::uint32_t ia = R.r[15];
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
            if (first && !R.thumb) [[unlikely]] {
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

unsigned Cpu::execute_wide(std::uint32_t ia, std::uint16_t h1) {
    CpuRegisters& R = state_.regs;
    const std::uint16_t h2 = fetch(ia + 2);
    R.r[15] = ia + 4;
    const Decoded i = decode_wide(h1, h2);
    switch (i.op) {
        case Op::Bl:
            R.r[14] = (ia + 4) | 1;
            R.r[15] = ia + i.imm;
            return 3;
        case Op::Msr:
            if (i.n == 13 || i.n == 15) {
                fault(fmt::format("unpredictable MSR from r{}", i.n));
            }
            if (!special_register_ok(i.imm, i.n)) {
                fault(fmt::format("unpredictable MSR to special register {}", i.imm));
            }
            write_special(i.imm, R.r[i.n]);
            return 3;
        case Op::Mrs:
            if (i.d == 13 || i.d == 15) {
                fault(fmt::format("unpredictable MRS into r{}", i.d));
            }
            if (!special_register_ok(i.imm, i.d)) {
                fault(fmt::format("unpredictable MRS from special register {}", i.imm));
            }
            R.r[i.d] = read_special(i.imm);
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
    CpuRegisters& R = state_.regs;
    switch (sysm) {
        case 0:
        case 1:
        case 2:
        case 3:
            R.n = bit_of(x, 31);
            R.z = bit_of(x, 30);
            R.c = bit_of(x, 29);
            R.v = bit_of(x, 28);
            break;
        case kSysMsp:
            (R.uses_process_stack() ? R.other_sp : R.r[13]) = x & ~3u;
            break;
        case kSysPsp:
            (R.uses_process_stack() ? R.r[13] : R.other_sp) = x & ~3u;
            break;
        case kSysPrimask:
            if (x & 1) {
                R.primask = true;
            } else {
                clear_primask();
            }
            break;
        case kSysControl:
            if (R.ipsr == 0) {
                set_mode(0, bit_of(x, 1));
            }
            break;
        default:
            break;  // IPSR and EPSR ignore writes
    }
}

std::uint32_t Cpu::read_special(unsigned sysm) const {
    const CpuRegisters& R = state_.regs;
    switch (sysm) {
        case kSysMsp:
            return R.msp();
        case kSysPsp:
            return R.psp();
        case kSysPrimask:
            return R.primask;
        case kSysControl:
            return R.control();
        default:  // the xPSR views: APSR unless bit 2, IPSR with bit 0
            return (sysm & 4 ? 0 : R.apsr()) | (sysm & 1 ? R.ipsr & 0x3F : 0);
    }
}

}  // namespace vboard
