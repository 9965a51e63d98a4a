#include <algorithm>
#include <cstring>

#include "cpu.h"
#include "cpu_inline.h"
#include "decoder.h"
#include "op_bodies.h"

namespace vboard {

const BlockOp* Cpu::split_at_deadline(const BlockOp* ops, std::uint64_t budget) {
    std::size_t k = 1;  // the first op starts the budget's cycles in: the first not to run
    while (ops[k].before < budget) {
        ++k;
    }
    std::copy(ops, ops + k, split_.begin());
    const BlockOp& rest = ops[k];
    split_[k] = {{Op::EndAt, 0, 0, 0, rest.address}, rest.address, rest.before, rest.index};
    return split_.data();
}

// The ops dispatch through a table of label addresses (GCC's computed goto, also in Clang):
// one indirect jump per instruction, each predicted on its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

Cpu::BlockExit Cpu::run_blocks(std::uint64_t& budget, const Batch& bounds, bool check_first_stop) {
    // An op of a block has a handler op_NAME; one never in a block (Role::Step) has none.
#define VBOARD_HANDLER(name, cycles, read, written, operands, access, role, compile) \
    VBOARD_HANDLER_##role(name),
#define VBOARD_HANDLER_Compute(name) &&op_##name
#define VBOARD_HANDLER_Access(name) &&op_##name
#define VBOARD_HANDLER_Block(name) &&op_##name
#define VBOARD_HANDLER_Cond(name) &&op_##name
#define VBOARD_HANDLER_End(name) &&op_##name
#define VBOARD_HANDLER_Step(name) &&never
    static const void* const kHandlers[] = {VBOARD_OPS(VBOARD_HANDLER)};
#undef VBOARD_HANDLER
#undef VBOARD_HANDLER_Compute
#undef VBOARD_HANDLER_Access
#undef VBOARD_HANDLER_Block
#undef VBOARD_HANDLER_Cond
#undef VBOARD_HANDLER_End
#undef VBOARD_HANDLER_Step

    CpuRegisters& regs = state_.regs;
    std::uint32_t* const reg = regs.r.data();
    std::uint8_t* ram = nullptr;
    // Stores into SRAM go the long way while SRAM code is translated (store_into_code).
    bool plain_ram = true;
    const BlockOp* op = nullptr;
    std::uint64_t cycles = 0;  // of the block that ran
    // The flags live here while the block runs.
    BlockFlags flags;
    const auto load_flags = [&]() __attribute__((always_inline)) {
        flags.load(regs);
    };
    const auto store_flags = [&]() __attribute__((always_inline)) {
        flags.store(regs);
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
        current_ia_ = op->address;
        reg[15] = op->address + 2;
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
    std::uint32_t last_cycles = 0;  // the last instruction's cycles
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

    // The flags stay in the locals from block to block; regs has them whenever something else
    // may look (publish, a loop arrival) and when this returns.
    load_flags();
    for (bool check_stop = check_first_stop;; check_stop = true) {
        const std::uint32_t ia = reg[15];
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
        if (b->cycles_before_last >= budget) {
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

#define VBOARD_LABEL(name, cycles, read, written, operands, access, role, compile) \
    VBOARD_LABEL_##role(name)
#define VBOARD_LABEL_Compute(name)                     \
    op_##name : compute<Op::name>(regs, flags, op->i); \
    VBOARD_NEXT();
#define VBOARD_LABEL_Cond(name)                 \
    op_##name : taken = holds<Op::name>(flags); \
    goto conditional;
#define VBOARD_LABEL_Access(name)                                                            \
    op_##name : if constexpr (is_load(Op::name)) {                                           \
        VBOARD_LOAD(access_size(Op::name), address_of<Op::name>(reg, op->i), reg[op->i.d],   \
                    [](std::uint32_t v) { return loaded(Op::name, v); });                    \
    }                                                                                        \
    else {                                                                                   \
        VBOARD_STORE(access_size(Op::name), address_of<Op::name>(reg, op->i), reg[op->i.d]); \
    }                                                                                        \
    VBOARD_NEXT();
#define VBOARD_LABEL_Block(name)
#define VBOARD_LABEL_End(name)
#define VBOARD_LABEL_Step(name)
            VBOARD_OPS(VBOARD_LABEL)
#undef VBOARD_LABEL
#undef VBOARD_LABEL_Compute
#undef VBOARD_LABEL_Cond
#undef VBOARD_LABEL_Access
#undef VBOARD_LABEL_Block
#undef VBOARD_LABEL_End
#undef VBOARD_LABEL_Step

        op_AddHi:  // Rm is not PC here (AddConst)
            if (op->i.d == 13) {
                write_sp(reg[13] + reg[op->i.m]);
            } else {
                reg[op->i.d] += reg[op->i.m];
            }
            VBOARD_NEXT();
        op_MovHi:  // Rm is not PC here (Const)
            if (op->i.d == 13) {
                write_sp(reg[op->i.m]);
            } else {
                reg[op->i.d] = reg[op->i.m];
            }
            VBOARD_NEXT();
        op_Const:
            if (op->i.d == 13) {
                write_sp(op->i.imm);
            } else {
                reg[op->i.d] = op->i.imm;
            }
            VBOARD_NEXT();
        op_AddConst:
            if (op->i.d == 13) {
                write_sp(reg[13] + op->i.imm);
            } else {
                reg[op->i.d] += op->i.imm;
            }
            VBOARD_NEXT();
        op_LdrLit:  // from SRAM or beyond; the address is resolved
            VBOARD_LOAD(4, op->i.imm, reg[op->i.d], same);
            VBOARD_NEXT();
        op_Push:  // bit 8: LR
        op_Stm : {
            const std::uint32_t lowest = lowest_word(reg, op->i);
            if (plain_ram && ram_words(lowest, op->i.m)) {
                std::uint32_t a = lowest;
                for (unsigned k = 0; k < 9; ++k) {
                    if (op->i.imm >> k & 1) {
                        put_word(a, reg[k == 8 ? 14 : k]);
                        a += 4;
                    }
                }
                write_back_base(reg, op->i, lowest);
            } else {
                std::uint32_t unused = 0;
                VBOARD_SLOW(transfer_multiple(op->i, lowest, unused));
            }
            VBOARD_CHECK();
            VBOARD_NEXT();
        }
        op_Pop:  // without PC (SingleStep)
        op_Ldm : {
            // The base is read once: a listed base takes the loaded value.
            const std::uint32_t lowest = lowest_word(reg, op->i);
            if (ram_words(lowest, op->i.m)) {
                std::uint32_t a = lowest;
                for (unsigned k = 0; k < 8; ++k) {
                    if (op->i.imm >> k & 1) {
                        reg[k] = get_word(a);
                        a += 4;
                    }
                }
                write_back_base(reg, op->i, lowest);
            } else {
                std::uint32_t unused = 0;
                VBOARD_SLOW(transfer_multiple(op->i, lowest, unused));
            }
            VBOARD_CHECK();
            VBOARD_NEXT();
        }
        op_Mrs:  // of a register special_register_ok accepts
            store_flags();
            reg[op->i.d] = read_special(op->i.imm);
            VBOARD_NEXT();
        op_Msr:  // the same; PRIMASK cleared with an exception pending ends the block
            publish();
            write_special(op->i.imm, reg[op->i.n]);
            load_flags();
            if (signals_ != 0) {
                reg[15] = op->address + 4;
                goto leave_after;
            }
            VBOARD_NEXT();
        op_Barrier:
            VBOARD_NEXT();

        op_B:
            taken = true;
        conditional:
            if (taken) {
                branch_to(op->address, op->i.imm);
                last_cycles = 2;
            } else {
                reg[15] = op->address + 2;
                last_cycles = 1;
            }
            goto leave_at;
        op_Bl:
            reg[14] = (op->address + 4) | 1;
            reg[15] = op->i.imm;
            last_cycles = 3;
            goto leave_at;
        op_EndAt:  // no instruction
            reg[15] = op->i.imm;
            unclocked_cycles_ += op->before - done_cycles;
            unclocked_instructions_ += op->index - done_instructions;
            cycles = op->before;
            goto finished;
        op_SingleStep:
            publish();
            last_cycles = step(op->address);
            load_flags();
            unclocked_cycles_ += last_cycles;
            ++unclocked_instructions_;
            cycles = op->before + last_cycles;
            goto finished;
        never:
            __builtin_unreachable();

        leave_after:  // after `op`, which is not the last and published its state
            unclocked_cycles_ += op[1].before - done_cycles;
            unclocked_instructions_ += op->index + 1 - done_instructions;
            cycles = op[1].before;
            goto finished;
        leave_at:  // after the last op, of `last_cycles` cycles
            unclocked_cycles_ += op->before + last_cycles - done_cycles;
            unclocked_instructions_ += op->index + 1 - done_instructions;
            cycles = op->before + last_cycles;
        } catch (const Fault& f) {
            // Every fault comes from a VBOARD_SLOW or SingleStep op, which published its state.
            const unsigned entry = take_fault(f, op->address);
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
    current_ia_ = op.address;
    state_.regs.r[15] = op.address + 2;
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
        const unsigned entry = take_fault(f, op.address);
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
        switch (op.i.op) {
            case Op::Pop:  // without PC
            case Op::Ldm: {
                std::uint32_t unused = 0;
                cpu->transfer_multiple(op.i, address, unused);
                return;
            }
            default: {  // a load of one register
                const unsigned size = access_size(op.i.op);
                cpu->state_.regs.r[op.i.d] = loaded(op.i.op, size == 1   ? cpu->load<1>(address)
                                                             : size == 2 ? cpu->load<2>(address)
                                                                         : cpu->load<4>(address));
                return;
            }
        }
    });
}

std::uint32_t Cpu::code_store(Cpu* cpu, JitFrame* frame, std::uint32_t index, std::uint32_t address,
                              std::uint32_t value) {
    return cpu->code_access(*frame, index, [&](const BlockOp& op) {
        switch (op.i.op) {
            case Op::Push:
            case Op::Stm: {
                std::uint32_t unused = 0;
                cpu->transfer_multiple(op.i, address, unused);
                return;
            }
            default: {  // a store of one register
                const unsigned size = access_size(op.i.op);
                size == 1   ? cpu->store<1>(address, value)
                : size == 2 ? cpu->store<2>(address, value)
                            : cpu->store<4>(address, value);
                return;
            }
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
    cpu->state_.regs.r[15] = op.address + 4;
    return cpu->leave_after(*frame, op);
}

std::uint64_t Cpu::code_step(Cpu* cpu, JitFrame* frame, std::uint32_t index) {
    const BlockOp& op = cpu->blocks_.ops()[index];
    cpu->publish(*frame, op);
    unsigned last_cycles;
    try {
        last_cycles = cpu->step(op.address);
    } catch (const Fault& f) {
        last_cycles = cpu->take_fault(f, op.address);
    } catch (...) {
        frame->error = std::current_exception();
        return 0;
    }
    cpu->unclocked_cycles_ += last_cycles;
    ++cpu->unclocked_instructions_;
    return op.before + last_cycles;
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

}  // namespace vboard
