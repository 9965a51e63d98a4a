#include <fmt/format.h>

#include "cpu.h"
#include "cpu_inline.h"

namespace vboard {

namespace {

// Cycle costs of the Cortex-M0+ as modelled (see docs/core.md).
constexpr unsigned kEntryCycles = 15;
constexpr unsigned kReturnCycles = 11;     // unstacking, on top of the returning instruction
constexpr unsigned kTailChainCycles = 11;  // instead of unstacking and stacking again

}  // namespace

// ---- modes, branches, exceptions -----------------------------------------------

void Cpu::set_mode(std::uint32_t ipsr, bool spsel) {
    CpuRegisters& regs = state_.regs;
    const bool before = regs.uses_process_stack();
    regs.ipsr = ipsr;
    regs.spsel = spsel;
    if (before != regs.uses_process_stack()) {
        std::swap(regs.r[13], regs.other_sp);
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
    CpuRegisters& regs = state_.regs;
    if (regs.ipsr != 0 && (value >> 28) == 0xF) {
        return exception_return(value);
    }
    set_thumb(value & 1);
    regs.r[15] = value & ~1u;
    return 0;
}

void Cpu::push_frame(std::uint32_t return_address) {
    CpuRegisters& regs = state_.regs;
    const std::uint32_t sp = regs.r[13];
    const bool realign = sp & 4;
    const std::uint32_t frame = (sp - 0x20) & ~7u;
    const std::uint32_t words[8] = {
        regs.r[0],  regs.r[1],  regs.r[2],      regs.r[3],
        regs.r[12], regs.r[14], return_address, regs.xpsr() | (std::uint32_t{realign} << 9)};
    for (unsigned i = 0; i < 8; ++i) {
        store<4>(frame + 4 * i, words[i]);
    }
    regs.r[13] = frame;
}

unsigned Cpu::enter_exception(unsigned exception, std::uint32_t return_address) {
    CpuRegisters& regs = state_.regs;
    ++effects_;
    signals_ |= kSignalYield;
    try {
        push_frame(return_address);
    } catch (const Fault& f) {
        lock_up(fmt::format("fault while stacking for exception {}: {}", exception, f.what));
        return kEntryCycles;
    }
    regs.r[14] = regs.ipsr != 0 ? kExcReturnHandler
                                : (regs.spsel ? kExcReturnThreadProcess : kExcReturnThreadMain);
    set_mode(exception, false);
    flow_ = Flow::Entry;
    exceptions_.activate(exception);
    raise_attention();  // a more urgent one may be pending too
    std::uint32_t vector = 0;
    memory_.read(4 * exception, &vector, 4);
    regs.r[15] = vector & ~1u;
    set_thumb(vector & 1);
    regs.event = true;
    state_.sleep = Sleep::Awake;
    return kEntryCycles;
}

unsigned Cpu::exception_return(std::uint32_t exc_return) {
    CpuRegisters& regs = state_.regs;
    const unsigned returning = regs.ipsr;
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
    regs.event = true;

    // Tail-chaining: a pending exception that would preempt the context being
    // returned to is taken at once, on the frame already stacked.
    const unsigned next = exceptions_.highest_pending();
    if (next != 0 && exceptions_.priority(next) < exceptions_.execution_priority(regs.primask)) {
        exceptions_.activate(next);
        raise_attention();
        flow_ = Flow::TailChain;
        regs.ipsr = next;
        regs.r[14] = exc_return;
        std::uint32_t vector = 0;
        memory_.read(4 * next, &vector, 4);
        regs.r[15] = vector & ~1u;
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
    const std::uint32_t frame = to_process ? regs.psp() : regs.msp();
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
    regs.r[13] = frame + 0x20 + (bit_of(xpsr, 9) << 2);
    regs.r[0] = words[0];
    regs.r[1] = words[1];
    regs.r[2] = words[2];
    regs.r[3] = words[3];
    regs.r[12] = words[4];
    regs.r[14] = words[5];
    regs.r[15] = words[6] & ~1u;
    regs.n = bit_of(xpsr, 31);
    regs.z = bit_of(xpsr, 30);
    regs.c = bit_of(xpsr, 29);
    regs.v = bit_of(xpsr, 28);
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
    CpuRegisters& regs = state_.regs;
    if (kind == Sleep::Wfe && regs.event) {
        regs.event = false;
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

}  // namespace vboard
