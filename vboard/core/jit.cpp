#include "jit.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xbyak/xbyak.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

#include "cpu.h"
#include "decoder.h"
#include "memory.h"
#include "registers.h"

namespace vboard {

namespace {

using Xbyak::Label;
using Xbyak::Reg32;
using Xbyak::Reg8;
using Xbyak::util::al;
using Xbyak::util::byte;
using Xbyak::util::cl;
using Xbyak::util::dword;
using Xbyak::util::qword;
using Xbyak::util::word;

// More than the code of one block takes (32 ops with their calls into the core); the buffer
// starts again when less than this is left.
constexpr std::size_t kMaxBlockCode = 16 * 1024;
// The smallest buffer: the entry and a few blocks.
constexpr std::size_t kMinCodeBytes = 4 * kMaxBlockCode;

// The ops that may call into the core: accesses outside their inline paths, and MSR PRIMASK
// when it clears the mask.
bool may_call_core(Op op) {
    return is_load(op) || is_store(op) || is_multiple(op) || op == Op::Msr;
}

// Which flags an op reads, or needs right in the core's registers: all of them for an op
// that may call into the core (a fault stacks them, an observer may look) and for the op
// that ends the block.
unsigned flags_read(const Decoded& i) {
    if (may_call_core(i.op) || ends_block(i.op)) {
        return kNZCV;
    }
    return facts(i.op).flags_read;
}

// Ops compiled inline; a block with any other before its last op is left to the interpreter.
bool compiled(const Decoded& i) {
    switch (facts(i.op).compile) {
        case Compile::Yes:
            return true;
        case Compile::No:
            return false;
        case Compile::Primask:
            return i.imm == kSysPrimask;
    }
    return false;
}

std::size_t page_multiple(std::size_t bytes) {
    const std::size_t page = Xbyak::inner::ALIGN_PAGE_SIZE;
    return (bytes + page - 1) / page * page;
}

// A code buffer, one memory file mapped twice: written at one address, executed at the other,
// so no page is ever writable and executable at once and a compile changes no protection (an
// mprotect or munmap takes the process's memory-map lock and shoots down the TLBs of all its
// threads: boards compiling on many threads queued behind each other).
class CodeMemory {
  public:
    explicit CodeMemory(std::size_t bytes) : bytes_(bytes) {
        const int fd = memfd_create("vboard-jit", MFD_CLOEXEC);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(), "JIT code memory");
        }
        void* writable = MAP_FAILED;
        void* executable = MAP_FAILED;
        if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
            writable = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            executable = mmap(nullptr, bytes, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
        }
        const int error = errno;
        close(fd);  // the mappings keep the memory
        if (writable == MAP_FAILED || executable == MAP_FAILED) {
            unmap(writable);
            unmap(executable);
            throw std::system_error(error, std::generic_category(), "JIT code memory");
        }
        writable_ = static_cast<std::uint8_t*>(writable);
        executable_ = static_cast<const std::uint8_t*>(executable);
    }
    ~CodeMemory() {
        unmap(writable_);
        unmap(const_cast<std::uint8_t*>(executable_));
    }
    CodeMemory(const CodeMemory&) = delete;
    CodeMemory& operator=(const CodeMemory&) = delete;

    std::size_t bytes() const { return bytes_; }
    std::uint8_t* writable() const { return writable_; }
    // The executable address of code written at `written`.
    const void* executable(const void* written) const {
        return executable_ + (static_cast<const std::uint8_t*>(written) - writable_);
    }

  private:
    void unmap(void* at) const {
        if (at != MAP_FAILED) {
            munmap(at, bytes_);
        }
    }
    std::size_t bytes_;
    std::uint8_t* writable_ = static_cast<std::uint8_t*>(MAP_FAILED);
    const std::uint8_t* executable_ = static_cast<const std::uint8_t*>(MAP_FAILED);
};

// The code memory of a Jit, taken from the buffers of Jits gone (a sweep makes a board per
// point, on every core) and given back to them: the process maps as many buffers as it ever
// had Jits at once, and unmaps none before it ends.
class CodeLease {
  public:
    explicit CodeLease(std::size_t bytes) : memory_(take(bytes)) {}
    ~CodeLease() {
        const std::scoped_lock lock(free_mutex_);
        free_.push_back(std::move(memory_));
    }
    CodeLease(const CodeLease&) = delete;
    CodeLease& operator=(const CodeLease&) = delete;

    std::uint8_t* writable() const { return memory_->writable(); }
    const void* executable(const void* written) const { return memory_->executable(written); }

  private:
    static std::unique_ptr<CodeMemory> take(std::size_t bytes) {
        {
            const std::scoped_lock lock(free_mutex_);
            const auto sized = std::ranges::find_if(
                free_, [bytes](const auto& memory) { return memory->bytes() == bytes; });
            if (sized != free_.end()) {
                std::unique_ptr<CodeMemory> memory = std::move(*sized);
                free_.erase(sized);
                return memory;
            }
        }
        return std::make_unique<CodeMemory>(bytes);
    }
    static inline std::mutex free_mutex_;
    static inline std::vector<std::unique_ptr<CodeMemory>> free_;
    std::unique_ptr<CodeMemory> memory_;
};

// What the host's flags hold after an op: nothing usable, or the flags of an addition
// (C is CF), a subtraction (C is not CF), a shift (N, Z, C) or a logical op (N, Z).
enum class HostFlags : std::uint8_t { None, Add, Sub, Shift, Logic };

}  // namespace

// Xbyak assembles at the writable address: jumps within the buffer are relative, so they hold
// at the executable one; code pointers leave the emitter as executable addresses, and a jump to
// another block's code goes through its table entry (Block::code), which holds one.
class Jit::Emitter : private CodeLease, public Xbyak::CodeGenerator {
  public:
    Emitter(const Core& core, std::size_t code_bytes)
        : CodeLease(code_bytes), CodeGenerator(code_bytes, writable()), core_(core) {
        for (unsigned n = 0; n < 16; ++n) {
            regs_.push_back(dword[r14 + static_cast<int>(core.regs + 4 * n)]);
        }
        emit_entry();
    }

    const void* declined() const { return executable(declined_); }
    bool full() const { return getSize() + kMaxBlockCode > maxSize_; }

    void start_again() {
        reset();
        emit_entry();
    }

    const void* compile(BlockCache& blocks, const Block& block, IdleLoopDetector* idle) {
        idle_ = idle;
        const BlockOp* const first = blocks.ops() + (block.first - 1);
        std::size_t count = 1;
        while (!ends_block(first[count - 1].i.op)) {
            ++count;
        }
        for (std::size_t k = 0; k + 1 < count; ++k) {
            if (!compiled(first[k].i)) {
                return declined();
            }
        }
        const void* const code = getCurr();
        emit_block(blocks, block, first, count);
        return executable(code);
    }

    std::uint64_t run(const void* code, JitFrame& frame) {
        const auto entry = reinterpret_cast<std::uint64_t (*)(Cpu*, JitFrame*, const void*)>(
            const_cast<void*>(executable(entry_)));
        return entry(core_.cpu, &frame, code);
    }

  private:
    // entry(cpu, frame, code): the callee-saved registers kept, r14 the Cpu, rbx the frame,
    // rbp the budget, r12 SRAM and r13 flash; the code returns through leave_ with its cycles
    // in rax.
    void emit_entry() {
        entry_ = getCurr();
        push(rbx);
        push(rbp);
        push(r12);
        push(r13);
        push(r14);
        push(r15);
        sub(rsp, 8);  // calls from the code find the stack 16-byte aligned
        mov(r14, rdi);
        mov(rbx, rsi);
        mov(r12, qword[rbx + offsetof(JitFrame, ram)]);
        mov(r13, qword[rbx + offsetof(JitFrame, flash)]);
        mov(rbp, qword[rbx + offsetof(JitFrame, budget)]);
        jmp(rdx);
        leave_ = getCurr();
        mov(qword[rbx + offsetof(JitFrame, budget)], rbp);
        add(rsp, 8);
        pop(r15);
        pop(r14);
        pop(r13);
        pop(r12);
        pop(rbp);
        pop(rbx);
        ret();
        declined_ = getCurr();
        xor_(eax, eax);
        jmp(leave_);
    }

    // ---- the ARM registers: up to seven in host registers while the block runs ----

    const Xbyak::Operand& arm(unsigned n) const {
        if (host_[n] >= 0) {
            return *cache_[host_[n]];
        }
        return regs_[n];
    }
    void get(const Reg32& to, unsigned n) { mov(to, arm(n)); }
    void put(unsigned n, const Reg32& from) {
        if (n == 13) {
            and_(from, ~3u);  // SP writes drop bits 1:0
        }
        mov(arm(n), from);
    }
    // The registers written, into the core's (before a call into it, and when leaving).
    void write_back() {
        for (unsigned n = 0; n < 16; ++n) {
            if (host_[n] >= 0 && (written_ >> n & 1)) {
                mov(regs_[n], *cache_[host_[n]]);
            }
        }
    }
    void reload() {
        for (unsigned n = 0; n < 16; ++n) {
            if (host_[n] >= 0) {
                mov(*cache_[host_[n]], regs_[n]);
            }
        }
        mov(r12, qword[rbx + offsetof(JitFrame, ram)]);
    }
    void allocate(const BlockOp* first, std::size_t count) {
        host_.fill(-1);
        written_ = 0;
        unsigned next = 0;
        const auto use = [&](unsigned n, bool write) {
            if (write) {
                written_ |= 1u << n;
            }
            if (host_[n] < 0 && next < cache_.size()) {
                host_[n] = static_cast<int>(next++);
            }
        };
        for (std::size_t k = 0; k < count; ++k) {
            registers_of(first[k].i, use);
        }
    }
    // ---- flags ----

    Xbyak::Address flag(unsigned f) const {
        const int base = static_cast<int>(core_.regs + offsetof(CpuRegisters, n));
        const int k = f == kN ? 0 : f == kZ ? 1 : f == kC ? 2 : 3;
        return byte[r14 + (base + k)];
    }
    // The flags of `need` from the host's, as `kind` left them.
    void keep_flags(unsigned need, HostFlags kind) {
        if (need & kN) {
            sets(flag(kN));
        }
        if (need & kZ) {
            setz(flag(kZ));
        }
        if (need & kC) {
            if (kind == HostFlags::Sub) {
                setnc(flag(kC));
            } else {
                setc(flag(kC));
            }
        }
        if (need & kV) {
            seto(flag(kV));
        }
        host_flags_ = kind;
    }

    // Jumps to `taken` when the condition of B<cond> `op` holds.
    void jump_if(Op op, Label& taken) {
        const unsigned c = static_cast<unsigned>(op) - static_cast<unsigned>(Op::Beq);
        const HostFlags k = host_flags_;
        const bool nz = k != HostFlags::None;
        const bool nzc = k == HostFlags::Add || k == HostFlags::Sub || k == HostFlags::Shift;
        const bool all = k == HostFlags::Add || k == HostFlags::Sub;
        const bool sub = k == HostFlags::Sub;
        // On one flag: from the host's flags when they hold it (`jump` tests them), else from
        // the stored flag, taken when it is `set`.
        const auto on_flag = [&](bool in_host, const auto& jump, unsigned f, bool set) {
            if (in_host) {
                jump();
            } else {
                cmp(flag(f), 0);
                set ? jne(taken, T_NEAR) : je(taken, T_NEAR);
            }
        };
        switch (c) {
            case 0:  // EQ
            case 1:  // NE
                on_flag(
                    nz, [&] { c == 0 ? je(taken, T_NEAR) : jne(taken, T_NEAR); }, kZ, c == 0);
                return;
            case 2:  // CS
            case 3:  // CC
                on_flag(
                    nzc, [&] { (c == 2) != sub ? jc(taken, T_NEAR) : jnc(taken, T_NEAR); }, kC,
                    c == 2);
                return;
            case 4:  // MI
            case 5:  // PL
                on_flag(
                    nz, [&] { c == 4 ? js(taken, T_NEAR) : jns(taken, T_NEAR); }, kN, c == 4);
                return;
            case 6:  // VS
            case 7:  // VC
                on_flag(
                    all, [&] { c == 6 ? jo(taken, T_NEAR) : jno(taken, T_NEAR); }, kV, c == 6);
                return;
            case 8:  // HI: C set and Z clear
            case 9:  // LS
                if (sub) {
                    c == 8 ? ja(taken, T_NEAR) : jbe(taken, T_NEAR);
                } else {
                    mov(al, flag(kC));
                    cmp(al, flag(kZ));
                    c == 8 ? ja(taken, T_NEAR) : jbe(taken, T_NEAR);
                }
                return;
            case 10:  // GE: N == V
            case 11:  // LT
                if (all) {
                    c == 10 ? jge(taken, T_NEAR) : jl(taken, T_NEAR);
                } else {
                    mov(al, flag(kN));
                    cmp(al, flag(kV));
                    c == 10 ? je(taken, T_NEAR) : jne(taken, T_NEAR);
                }
                return;
            case 12:  // GT: Z clear and N == V
            case 13:  // LE
                if (all) {
                    c == 12 ? jg(taken, T_NEAR) : jle(taken, T_NEAR);
                } else {
                    mov(al, flag(kN));
                    xor_(al, flag(kV));
                    or_(al, flag(kZ));
                    c == 12 ? jz(taken, T_NEAR) : jnz(taken, T_NEAR);
                }
                return;
            default:  // B
                jmp(taken, T_NEAR);
                return;
        }
    }

    // ---- the block ----

    void emit_block(BlockCache& blocks, const Block& block, const BlockOp* first,
                    std::size_t count) {
        allocate(first, count);
        start_ia_ = first->address;
        calls_core_ = false;
        for (std::size_t k = 0; k < count; ++k) {
            const Op op = first[k].i.op;
            calls_core_ = calls_core_ || may_call_core(op);
        }
        // Which flags each op must set: those a later op reads before another sets them; all
        // of them are read after the block.
        std::vector<unsigned> need(count);
        unsigned live = kNZCV;
        for (std::size_t k = count; k-- > 0;) {
            const unsigned w = flags_written(first[k].i);
            need[k] = w & live;
            live = (live & ~w) | flags_read(first[k].i);
        }

        std::deque<Label> labels;
        std::vector<std::function<void()>> outlines;  // code out of the straight path
        Label leave_frame;  // a call into the core ended the block: its cycles in the frame

        // Another block's code jumps here with the budget taken down: too little left for
        // this one whole, and the core single-steps it.
        cmp(rbp, block.cycles_before_last);
        jbe(declined_);
        reload_cached_only();
        cycles_before_last_ = block.cycles_before_last;
        Label body;
        body_ = &body;
        L(body);
        host_flags_ = HostFlags::None;

        for (std::size_t k = 0; k < count; ++k) {
            const BlockOp& o = first[k];
            const std::uint32_t index = block.first - 1 + static_cast<std::uint32_t>(k);
            if (ends_block(o.i.op)) {
                emit_end(blocks, o, index, labels);  // reads the host's flags of the op before
                break;
            }
            host_flags_ = HostFlags::None;
            if (is_load(o.i.op) || is_store(o.i.op)) {
                emit_access(o, index, labels, outlines, leave_frame);
                host_flags_ = HostFlags::None;
            } else if (is_multiple(o.i.op)) {
                emit_multiple(o.i, index, labels, outlines, leave_frame);
            } else if (o.i.op == Op::Msr || o.i.op == Op::Mrs || o.i.op == Op::Cpsid ||
                       o.i.op == Op::Sev) {
                emit_special(o.i, index, labels, outlines, leave_frame);
            } else {
                emit_alu(o.i, need[k]);
            }
        }
        for (const auto& f : outlines) {
            f();
        }
        L(leave_frame);
        mov(rax, qword[rbx + offsetof(JitFrame, cycles)]);
        jmp(leave_, T_NEAR);
    }

    void reload_cached_only() {
        for (unsigned n = 0; n < 16; ++n) {
            if (host_[n] >= 0) {
                mov(*cache_[host_[n]], regs_[n]);
            }
        }
    }

    // The register to compute Rd in from Rn (put there): Rd's host register when it has one
    // and the op reads no Rm that it would overwrite, else eax (then finish() writes Rd).
    const Reg32& begin(unsigned d, unsigned n, int m = -1) {
        if (host_[d] >= 0 && d != 13 && (d == n || static_cast<int>(d) != m)) {
            const Reg32& r = *cache_[host_[d]];
            if (d != n) {
                mov(r, arm(n));
            }
            return r;
        }
        get(eax, n);
        return eax;
    }
    void finish(unsigned d, const Reg32& r) {
        if (&r == &eax) {
            put(d, eax);
        }
    }

    // Rd = Rd shifted by the bottom byte of Rm (the architecture's Shift_C): in 64 bits, so
    // that amounts of 32 and more need no test; an amount of 0 leaves C as it is.
    void emit_shift_by_register(const Decoded& i, unsigned need) {
        get(ecx, i.m);
        and_(ecx, 0xFF);
        get(eax, i.d);
        const auto at_most_33 = [this] {  // beyond 32 every bit and C are out
            mov(edx, 33);
            cmp(ecx, edx);
            cmova(ecx, edx);
        };
        switch (i.op) {
            case Op::LslReg:
                at_most_33();
                shl(rax, cl);
                bt(rax, 32);  // C: the last bit out
                break;
            case Op::LsrReg:
                at_most_33();
                shr(rax, cl);  // C: the last bit out
                break;
            case Op::AsrReg:
                movsxd(rax, eax);
                at_most_33();
                sar(rax, cl);  // C: the last bit out
                break;
            default:  // Ror: by the amount modulo 32, C is bit 31 of the result
                ror(eax, cl);
                bt(eax, 31);
                break;
        }
        if (need & kC) {
            Label kept;
            setc(dl);
            test(ecx, ecx);
            jz(kept);
            mov(flag(kC), dl);
            L(kept);
        }
        put(i.d, eax);
        test(eax, eax);
        keep_flags(need & (kN | kZ), HostFlags::Logic);
    }

    void emit_alu(const Decoded& i, unsigned need) {
        switch (i.op) {
            case Op::LslImm: {
                const Reg32& r = begin(i.d, i.n);
                if (i.imm == 0) {
                    test(r, r);
                    keep_flags(need, HostFlags::Logic);
                } else {
                    shl(r, static_cast<int>(i.imm));
                    keep_flags(need, HostFlags::Shift);
                }
                finish(i.d, r);
                return;
            }
            case Op::LsrImm:
            case Op::AsrImm: {
                const Reg32& r = begin(i.d, i.n);
                if (i.imm == 32) {
                    bt(r, 31);
                    keep_flags(need & kC, HostFlags::Shift);
                    if (i.op == Op::LsrImm) {
                        xor_(r, r);
                    } else {
                        sar(r, 31);
                        test(r, r);
                    }
                    keep_flags(need & (kN | kZ), HostFlags::Logic);
                } else {
                    if (i.op == Op::LsrImm) {
                        shr(r, static_cast<int>(i.imm));
                    } else {
                        sar(r, static_cast<int>(i.imm));
                    }
                    keep_flags(need, HostFlags::Shift);
                }
                finish(i.d, r);
                return;
            }
            case Op::LslReg:
            case Op::LsrReg:
            case Op::AsrReg:
            case Op::Ror:
                emit_shift_by_register(i, need);
                return;
            case Op::AddReg:
            case Op::SubReg:
            case Op::AddImm3:
            case Op::SubImm3:
            case Op::AddImm8:  // Rn is Rd
            case Op::SubImm8: {
                const bool adds = i.op == Op::AddReg || i.op == Op::AddImm3 || i.op == Op::AddImm8;
                const bool by_register = i.op == Op::AddReg || i.op == Op::SubReg;
                const Reg32& r = by_register ? begin(i.d, i.n, i.m) : begin(i.d, i.n);
                const std::uint32_t imm = i.op == Op::AddImm3 || i.op == Op::SubImm3 ? i.m : i.imm;
                if (by_register) {
                    adds ? add(r, arm(i.m)) : sub(r, arm(i.m));
                } else {
                    adds ? add(r, imm) : sub(r, imm);
                }
                keep_flags(need, adds ? HostFlags::Add : HostFlags::Sub);
                finish(i.d, r);
                return;
            }
            case Op::MovImm:
                mov(arm(i.d), i.imm);
                if (need & kN) {
                    mov(flag(kN), i.imm >> 31);
                }
                if (need & kZ) {
                    mov(flag(kZ), i.imm == 0 ? 1 : 0);
                }
                return;
            case Op::CmpImm:
                cmp(arm(i.d), i.imm);
                keep_flags(need, HostFlags::Sub);
                return;
            case Op::CmpReg:
            case Op::CmpHi:
                get(eax, i.d);
                cmp(eax, arm(i.m));
                keep_flags(need, HostFlags::Sub);
                return;
            case Op::Cmn:
                get(eax, i.d);
                add(eax, arm(i.m));
                keep_flags(need, HostFlags::Add);
                return;
            case Op::Tst:
                get(eax, i.d);
                test(arm(i.m), eax);
                keep_flags(need, HostFlags::Logic);
                return;
            case Op::And:
            case Op::Eor:
            case Op::Orr: {
                const Reg32& r = begin(i.d, i.d);
                if (i.op == Op::And) {
                    and_(r, arm(i.m));
                } else if (i.op == Op::Eor) {
                    xor_(r, arm(i.m));
                } else {
                    or_(r, arm(i.m));
                }
                keep_flags(need, HostFlags::Logic);
                finish(i.d, r);
                return;
            }
            case Op::Bic:
                get(eax, i.m);
                not_(eax);
                and_(eax, arm(i.d));
                keep_flags(need, HostFlags::Logic);
                put(i.d, eax);
                return;
            case Op::Mvn:
                get(eax, i.m);
                not_(eax);
                test(eax, eax);
                keep_flags(need, HostFlags::Logic);
                put(i.d, eax);
                return;
            case Op::Mul: {
                const Reg32& r = begin(i.d, i.d);
                imul(r, arm(i.m));
                test(r, r);
                keep_flags(need, HostFlags::Logic);
                finish(i.d, r);
                return;
            }
            case Op::Rsb:
                xor_(eax, eax);
                sub(eax, arm(i.m));
                keep_flags(need, HostFlags::Sub);
                put(i.d, eax);
                return;
            case Op::Adc: {
                const Reg32& r = begin(i.d, i.d);
                mov(cl, flag(kC));
                add(cl, 0xFF);  // CF = C
                adc(r, arm(i.m));
                keep_flags(need, HostFlags::Add);
                finish(i.d, r);
                return;
            }
            case Op::Sbc: {
                const Reg32& r = begin(i.d, i.d);
                cmp(flag(kC), 1);  // CF = borrow = not C
                sbb(r, arm(i.m));
                keep_flags(need, HostFlags::Sub);
                finish(i.d, r);
                return;
            }
            case Op::AddHi:  // Rm is not PC here (AddConst)
                get(eax, i.d);
                add(eax, arm(i.m));
                put(i.d, eax);
                return;
            case Op::MovHi:  // Rm is not PC here (Const)
                get(eax, i.m);
                put(i.d, eax);
                return;
            case Op::Const:
                mov(eax, i.imm);
                put(i.d, eax);
                return;
            case Op::AddConst:
                get(eax, i.d);
                add(eax, i.imm);
                put(i.d, eax);
                return;
            case Op::AddSpImm8:
                get(eax, 13);
                add(eax, i.imm);
                put(i.d, eax);
                return;
            case Op::AddSp7:
            case Op::SubSp7:
                get(eax, 13);
                if (i.op == Op::AddSp7) {
                    add(eax, i.imm);
                } else {
                    sub(eax, i.imm);
                }
                put(13, eax);
                return;
            case Op::Sxth:
            case Op::Sxtb:
            case Op::Uxth:
            case Op::Uxtb:
            case Op::Rev:
            case Op::Rev16:
            case Op::Revsh:
                get(eax, i.m);
                if (i.op == Op::Sxth) {
                    movsx(eax, ax);
                } else if (i.op == Op::Sxtb) {
                    movsx(eax, al);
                } else if (i.op == Op::Uxth) {
                    movzx(eax, ax);
                } else if (i.op == Op::Uxtb) {
                    movzx(eax, al);
                } else if (i.op == Op::Rev) {
                    bswap(eax);
                } else if (i.op == Op::Rev16) {
                    bswap(eax);
                    rol(eax, 16);
                } else {
                    rol(ax, 8);
                    movsx(eax, ax);
                }
                put(i.d, eax);
                return;
            case Op::Nop:
            case Op::Barrier:
                return;
            default:
                break;
        }
        throw Xbyak::Error(Xbyak::ERR_INTERNAL);  // compiled() let through an op not here
    }

    // A load or store: SRAM (and flash for loads) inline, anything else through the core.
    void emit_access(const BlockOp& o, std::uint32_t index, std::deque<Label>& labels,
                     std::vector<std::function<void()>>& outlines, Label& leave_frame) {
        const Decoded& i = o.i;
        const unsigned size = access_size(i.op);
        // The address, into eax.
        switch (i.op) {
            case Op::LdrLit:
                mov(eax, i.imm);
                break;
            case Op::StrSp:
            case Op::LdrSp:
                get(eax, 13);
                add(eax, i.imm);
                break;
            case Op::StrReg:
            case Op::StrhReg:
            case Op::StrbReg:
            case Op::LdrsbReg:
            case Op::LdrReg:
            case Op::LdrhReg:
            case Op::LdrbReg:
            case Op::LdrshReg:
                get(eax, i.n);
                add(eax, arm(i.m));
                break;
            default:
                get(eax, i.n);
                add(eax, i.imm);
                break;
        }
        Label& slow = labels.emplace_back();
        Label& after = labels.emplace_back();
        const bool load = is_load(i.op);
        const bool sign = i.op == Op::LdrsbReg || i.op == Op::LdrshReg;
        if (load) {
            Label& flash = labels.emplace_back();
            Label& loaded = labels.emplace_back();
            if (size > 1) {
                test(al, size - 1);
                jnz(slow, T_NEAR);
            }
            mov(ecx, eax);
            sub(ecx, kRamBase);
            cmp(ecx, kRamSize);
            jae(flash, T_NEAR);
            load_into_edx(sized(r12 + rcx, size), size, sign);
            L(loaded);
            put(i.d, edx);
            outlines.push_back([this, &flash, &slow, &loaded, size, sign] {
                L(flash);
                cmp(eax, kFlashSize);
                jae(slow, T_NEAR);
                load_into_edx(sized(r13 + rax, size), size, sign);
                jmp(loaded, T_NEAR);
            });
        } else {
            get(edx, i.d);
            cmp(byte[rbx + offsetof(JitFrame, plain_ram)], 0);
            je(slow, T_NEAR);
            if (size > 1) {
                test(al, size - 1);
                jnz(slow, T_NEAR);
            }
            mov(ecx, eax);
            sub(ecx, kRamBase);
            cmp(ecx, kRamSize);
            jae(slow, T_NEAR);
            const Xbyak::Reg& value = size == 4   ? Xbyak::Reg(edx)
                                      : size == 2 ? Xbyak::Reg(dx)
                                                  : Xbyak::Reg(dl);
            cmp(sized(r12 + rcx, size), value);
            je(after, T_NEAR);
            mov(sized(r12 + rcx, size), value);
            inc(qword[r14 + static_cast<int>(core_.effects)]);
        }
        L(after);
        outlines.push_back([this, &slow, &after, &leave_frame, load, index] {
            L(slow);
            call_core(load ? reinterpret_cast<std::size_t>(core_.load)
                           : reinterpret_cast<std::size_t>(core_.store),
                      index, after, leave_frame);
        });
    }

    // The slow path of an op that calls into the core: the core's registers written back, the
    // call `callback(cpu, frame, index, eax, edx)`, on at `after` or out at `leave_frame`.
    void call_core(std::size_t callback, std::uint32_t index, Label& after, Label& leave_frame) {
        write_back();
        mov(r8d, edx);
        mov(ecx, eax);
        mov(edx, index);
        mov(rdi, r14);
        mov(rsi, rbx);
        mov(rax, callback);
        call(rax);
        reload();
        test(eax, eax);
        jnz(leave_frame, T_NEAR);
        jmp(after, T_NEAR);
    }

    // PUSH, POP (without PC), STM, LDM: words all in SRAM inline (stores when no translated
    // code lies in SRAM), else the whole op through the core with the base in eax.
    void emit_multiple(const Decoded& i, std::uint32_t index, std::deque<Label>& labels,
                       std::vector<std::function<void()>>& outlines, Label& leave_frame) {
        const bool stack = i.op == Op::Push || i.op == Op::Pop;
        const bool store = i.op == Op::Push || i.op == Op::Stm;
        const unsigned base = stack ? 13u : i.n;
        const std::uint32_t bytes = 4u * i.m;
        Label& slow = labels.emplace_back();
        Label& after = labels.emplace_back();
        get(eax, base);
        if (i.op == Op::Push) {
            sub(eax, bytes);
        }
        if (store) {
            cmp(byte[rbx + offsetof(JitFrame, plain_ram)], 0);
            je(slow, T_NEAR);
        }
        test(al, 3);
        jnz(slow, T_NEAR);
        mov(ecx, eax);
        sub(ecx, kRamBase);
        cmp(ecx, kRamSize - bytes);
        // The words, at rcx from `memory`'s host address.
        const auto words = [&](const Xbyak::Reg64& memory) {
            int offset = 0;
            for (unsigned k = 0; k < 9; ++k) {
                if (!(i.imm >> k & 1)) {
                    continue;
                }
                const Xbyak::Address word_at = dword[memory + rcx + offset];
                if (store) {
                    Label same;
                    get(edx, k == 8 ? 14u : k);
                    cmp(word_at, edx);
                    je(same);
                    mov(word_at, edx);
                    inc(qword[r14 + static_cast<int>(core_.effects)]);
                    L(same);
                } else {
                    mov(edx, word_at);
                    put(k, edx);
                }
                offset += 4;
            }
        };
        if (store) {
            ja(slow, T_NEAR);
            words(r12);
        } else {  // loads from flash too (a table of constants)
            Label& in_ram = labels.emplace_back();
            Label& loaded = labels.emplace_back();
            jbe(in_ram, T_NEAR);
            cmp(eax, kFlashBase + kFlashSize - bytes);
            ja(slow, T_NEAR);
            mov(ecx, eax);
            words(r13);
            jmp(loaded, T_NEAR);
            L(in_ram);
            words(r12);
            L(loaded);
        }
        // The base: the lowest address for PUSH, past the words for the others, unless LDM
        // loaded it.
        if (i.op != Op::Push && !(i.op == Op::Ldm && (i.imm >> i.n & 1))) {
            add(eax, bytes);
        }
        if (!(i.op == Op::Ldm && (i.imm >> i.n & 1))) {
            put(base, eax);
        }
        L(after);
        host_flags_ = HostFlags::None;
        outlines.push_back([this, &slow, &after, &leave_frame, store, index] {
            L(slow);
            call_core(store ? reinterpret_cast<std::size_t>(core_.store)
                            : reinterpret_cast<std::size_t>(core_.load),
                      index, after, leave_frame);
        });
    }

    // CPSID i, SEV, MRS and MSR of PRIMASK: inline, but for MSR clearing a set PRIMASK, which
    // the core does (an exception may then preempt: the block ends after it).
    void emit_special(const Decoded& i, std::uint32_t index, std::deque<Label>& labels,
                      std::vector<std::function<void()>>& outlines, Label& leave_frame) {
        const int regs = static_cast<int>(core_.regs);
        const Xbyak::Address primask = byte[r14 + (regs + offsetof(CpuRegisters, primask))];
        switch (i.op) {
            case Op::Cpsid:
                mov(primask, 1);
                return;
            case Op::Sev:
                mov(byte[r14 + (regs + offsetof(CpuRegisters, event))], 1);
                return;
            case Op::Mrs:
                movzx(eax, primask);
                put(i.d, eax);
                return;
            default: {  // Msr
                Label& clear = labels.emplace_back();
                Label& after = labels.emplace_back();
                get(eax, i.n);
                test(al, 1);
                jz(clear, T_NEAR);
                mov(primask, 1);
                L(after);
                host_flags_ = HostFlags::None;
                outlines.push_back([this, &clear, &after, &leave_frame, primask, index] {
                    L(clear);
                    cmp(primask, 0);
                    je(after, T_NEAR);
                    call_core(reinterpret_cast<std::size_t>(core_.clear_primask), index, after,
                              leave_frame);
                });
                return;
            }
        }
    }

    Xbyak::Address sized(const Xbyak::RegExp& at, unsigned size) {
        return size == 4 ? dword[at] : size == 2 ? word[at] : byte[at];
    }
    void load_into_edx(const Xbyak::Address& from, unsigned size, bool sign) {
        if (size == 4) {
            mov(edx, from);
        } else if (sign) {
            movsx(edx, from);
        } else {
            movzx(edx, from);
        }
    }

    void emit_end(BlockCache& blocks, const BlockOp& o, std::uint32_t index,
                  std::deque<Label>& labels) {
        const Decoded& i = o.i;
        const std::uint32_t instructions = o.index + 1u;
        switch (i.op) {
            case Op::EndAt:
                write_back();
                leave_to(blocks, i.imm, o.before, o.index, false, 0);
                return;
            case Op::Bl:
                mov(eax, (o.address + 4) | 1);
                put(14, eax);
                write_back();
                leave_to(blocks, i.imm, o.before + 3u, instructions, false, 0);
                return;
            case Op::SingleStep:
                write_back();
                mov(rdi, r14);
                mov(rsi, rbx);
                mov(edx, index);
                mov(rax, reinterpret_cast<std::size_t>(core_.step));
                call(rax);
                jmp(leave_, T_NEAR);
                return;
            default: {  // B<cond>, B
                Label& taken = labels.emplace_back();
                // Flags stay as they are: moves and stores leave the host's flags alone.
                write_back();
                if (i.op != Op::B) {
                    jump_if(i.op, taken);
                    leave_to(blocks, o.address + 2, o.before + 1u, instructions, false, 0);
                }
                L(taken);
                leave_to(blocks, i.imm, o.before + 2u, instructions, i.imm <= o.address, o.address);
                return;
            }
        }
    }

    // The block ends with PC at `target` after `cycles` and `instructions` (the core's registers
    // written back): on to the target's code when the batch goes on and nothing is for the
    // core to look at, else back to the core. `loop`: a taken branch backwards from `branch`.
    void leave_to(BlockCache& blocks, std::uint32_t target, std::uint32_t cycles,
                  std::uint32_t instructions, bool loop, std::uint32_t branch) {
        mov(regs_[15], target);
        if (calls_core_) {
            mov(eax, cycles);
            sub(eax, dword[rbx + offsetof(JitFrame, done_cycles)]);
            add(qword[r14 + static_cast<int>(core_.unclocked_cycles)], rax);
            mov(eax, instructions);
            sub(eax, dword[rbx + offsetof(JitFrame, done_instructions)]);
            add(qword[r14 + static_cast<int>(core_.unclocked_instructions)], rax);
        } else {
            add(qword[r14 + static_cast<int>(core_.unclocked_cycles)], cycles);
            add(qword[r14 + static_cast<int>(core_.unclocked_instructions)], instructions);
        }
        const Xbyak::Address signals = byte[r14 + static_cast<int>(core_.signals)];
        Label back, back_at_loop;
        cmp(byte[rbx + offsetof(JitFrame, chain)], 0);
        je(loop ? back_at_loop : back, T_NEAR);
        if (loop) {
            tell_idle(branch);
        }
        cmp(signals, 0);
        jne(back, T_NEAR);
        cmp(rbp, cycles);
        jbe(back, T_NEAR);
        sub(rbp, cycles);
        if (target == start_ia_) {  // a loop of one block: its registers are still here
            cmp(rbp, cycles_before_last_);
            jbe(declined_);
            jmp(*body_, T_NEAR);
        } else if (const Block* next = blocks.entry(target)) {
            mov(rax, reinterpret_cast<std::size_t>(&next->code));
            mov(rax, qword[rax]);
            test(rax, rax);
            jz(declined_);
            jmp(rax);
        } else {
            jmp(declined_, T_NEAR);  // returns 0: the budget is taken down
        }
        if (loop) {  // the core tells the idle detector
            L(back_at_loop);
            mov(dword[r14 + static_cast<int>(core_.loop_branch)], branch);
            or_(signals, core_.loop_signal);
        }
        L(back);
        mov(eax, cycles);
        jmp(leave_, T_NEAR);
    }

    // The loop arrival of a branch in a batch with a detector: what
    // IdleLoopDetector::passes_over does, inline for the detector the block was compiled with;
    // else (or when it does not pass over) the core looks (Jit::Core::loop).
    void tell_idle(std::uint32_t branch) {
        Label call_core, done;
        mov(rax, qword[rbx + offsetof(JitFrame, idle)]);
        test(rax, rax);
        jz(done, T_NEAR);
        if (idle_ != nullptr) {
            const IdleLoopDetector::Countdown countdown = idle_->countdown_of(branch);
            mov(rcx, reinterpret_cast<std::size_t>(idle_));
            cmp(rax, rcx);
            jne(call_core, T_NEAR);
            mov(rax, reinterpret_cast<std::size_t>(countdown.owner));
            cmp(dword[rax], branch);
            jne(call_core, T_NEAR);
            mov(rax, reinterpret_cast<std::size_t>(countdown.skip));
            cmp(word[rax], 1);
            jbe(call_core, T_NEAR);
            dec(word[rax]);
            jmp(done, T_NEAR);
        }
        L(call_core);
        mov(dword[r14 + static_cast<int>(core_.loop_branch)], branch);
        mov(rdi, r14);
        mov(rsi, rbx);
        mov(rax, reinterpret_cast<std::size_t>(core_.loop));
        call(rax);
        reload_cached_only();
        L(done);
    }

    Core core_;
    IdleLoopDetector* idle_ = nullptr;      // of the block being compiled
    std::uint32_t start_ia_ = 0;            // its address
    std::uint16_t cycles_before_last_ = 0;  // its guard
    Label* body_ = nullptr;                 // its code after the entry
    const void* entry_ = nullptr;
    const void* leave_ = nullptr;
    const void* declined_ = nullptr;
    std::vector<Xbyak::Address> regs_;  // r0..r15 in the core
    const std::array<const Reg32*, 7> cache_{&esi, &edi, &r8d, &r9d, &r10d, &r11d, &r15d};
    std::array<int, 16> host_{};  // the cache_ register of each ARM register, or -1
    std::uint32_t written_ = 0;   // ARM registers the block writes
    bool calls_core_ = false;     // the block has ops that may call into the core
    HostFlags host_flags_ = HostFlags::None;
};

Jit::Jit(const Core& core, std::size_t code_bytes)
    : emitter_(
          std::make_unique<Emitter>(core, std::max(page_multiple(code_bytes), kMinCodeBytes))) {}

Jit::~Jit() = default;

const void* Jit::declined() const {
    return emitter_->declined();
}

const void* Jit::compile(BlockCache& blocks, const Block& block, IdleLoopDetector* idle) {
    if (emitter_->full()) {
        start_again(blocks);
    }
    try {
        return emitter_->compile(blocks, block, idle);
    } catch (const Xbyak::Error&) {
        start_again(blocks);  // the block did not fit after all: the interpreter runs it
        return emitter_->declined();
    }
}

void Jit::start_again(BlockCache& blocks) {
    blocks.forget_code();
    emitter_->start_again();
    ++flushes_;
}

std::uint64_t Jit::run(const void* code, JitFrame& frame) {
    return emitter_->run(code, frame);
}

}  // namespace vboard
