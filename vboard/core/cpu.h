#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "access_log.h"
#include "block_cache.h"
#include "bus.h"
#include "core_clock.h"
#include "diagnostics.h"
#include "exceptions.h"
#include "execution_observer.h"
#include "idle_loop.h"
#include "jit.h"
#include "memory.h"
#include "registers.h"
#include "run.h"
#include "semihosting.h"
#include "stateful.h"

namespace vboard {

// EXC_RETURN values of ARMv6-M.
inline constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1;
inline constexpr std::uint32_t kExcReturnThreadMain = 0xFFFFFFF9;
inline constexpr std::uint32_t kExcReturnThreadProcess = 0xFFFFFFFD;

// Register numbers of MRS/MSR (SYSm).
inline constexpr unsigned kSysMsp = 8, kSysPsp = 9, kSysPrimask = 16, kSysControl = 20;

enum class Sleep : std::uint8_t { Awake, Wfi, Wfe };

struct CpuState {
    CpuRegisters regs;
    Sleep sleep = Sleep::Awake;
    bool locked_up = false;
};

// The ARMv6-M core: executes one instruction at a time, takes and returns from
// exceptions, and performs every memory access of the program (flash and SRAM
// directly, everything else through the bus, into the access log).
class Cpu : public StatefulAs<CpuState> {
  public:
    Cpu(Memory& memory, Bus& bus, Exceptions& exceptions, CoreClock& clock, AccessLog& log,
        Diagnostics& diagnostics);

    CpuRegisters& regs() { return state_.regs; }
    const CpuRegisters& regs() const { return state_.regs; }

    // Reset: SP_main from word 0, PC and T from word 1 of the vector table.
    void reset();

    // Executes instructions, advancing the clock by each one's cycles (a fault's
    // HardFault entry included), until one of them signals (see signalled()), an
    // exception asks for attention, the core sleeps, the time reaches `until` (the
    // first instruction boundary at or after it), or PC is at one of the limits'
    // stop addresses (not checked for the first instruction unless
    // `check_first_stop`). Returns why the run must end: Address at a stop
    // address, or what the last instruction asked for (Exit, Lockup, Breakpoint,
    // SemihostingError; see halt_message()); nothing when the run goes on. `idle`
    // is told of every loop arrival; without one, loop arrivals are not looked at.
    // `go_on` is asked after an instruction whose only signal was an access outside
    // the core (a device, the access log, semihosting): true when nothing the run
    // loop looks at has changed (no earlier event, no stop, reset or exception asked
    // for), so the batch goes on; without it, such an instruction ends the batch.
    std::optional<StopReason> run(const RunLimits& limits, Picos until, bool check_first_stop,
                                  IdleLoopDetector* idle,
                                  const std::function<bool()>* go_on = nullptr);

    // Takes the most urgent pending exception if it may preempt; returns the
    // cycles of the entry, 0 when none was taken. Also wakes a sleeping core
    // when an exception is pending that would preempt with PRIMASK clear.
    unsigned take_pending_exception();

    bool sleeping() const { return state_.sleep != Sleep::Awake; }
    void wake() { state_.sleep = Sleep::Awake; }
    bool locked_up() const { return state_.locked_up; }

    // True when the last instruction left something for the run loop to look
    // at: a halt, an access outside the core or an idle pass.
    bool signalled() const { return signals_ != 0; }

    // What the last instruction that ended a run asked for, with its exit status.
    const std::string& halt_message() const { return halt_message_; }
    int exit_status() const { return exit_status_; }
    void clear_halt() {
        halt_.reset();
        signals_ &= ~kSignalHalt;
    }

    // Set when a loop arrival (a taken branch backwards, to a loop head) ended a
    // pass that the idle detector of the run found without effect: the pass, and
    // the address of the branch.
    bool found_idle_pass() const { return signals_ & kSignalIdlePass; }
    const IdlePass& idle_pass() const { return idle_pass_; }
    std::uint32_t loop_branch() const { return loop_branch_; }
    void clear_idle_pass() { signals_ &= ~kSignalIdlePass; }
    // The core counts everything that makes a loop pass more than a repetition: RAM
    // writes that change a byte, register writes, register reads that are not
    // repeatable, exceptions, semihosting; the idle fast-forward compares the count
    // between passes. The machine adds what it does to the core from outside here.
    void note_effect() { ++effects_; }
    // Events fired by the run loop: they change what a register read returns, never RAM.
    void note_event() {
        ++events_;
        reads_at_event_ = device_reads_;
    }
    // Signalled by every access through the bus or into the access log, every
    // semihosting call, and a reset or restore of the core: devices, access
    // observers, the output sink or the parts reset or restored may have scheduled
    // events or asked for a stop or a reset. The run loop clears it once it has
    // looked at the events again.
    void clear_touched_outside() { signals_ &= ~kSignalOutside; }

    // With block translation on (the default), run() executes translated blocks of code
    // (block_cache.h) and single-steps only where a block cannot run whole: its first
    // instruction of a batch, a stop address inside the block, too few cycles left before
    // the deadline, a watched RAM range. Off, it single-steps every instruction. Both are
    // the same to everything outside the core.
    void set_block_translation(bool on) { translate_ = on; }
    // Where the host is x86-64 (VBOARD_JIT), the blocks run as machine code (jit.h), on by
    // default; off, or elsewhere, they are interpreted. Both are the same to everything
    // outside the core. The code buffer holds `code_bytes`; when full it starts again.
    void set_jit(bool on) { jit_on_ = on; }
    void set_jit_code_bytes(std::size_t code_bytes);
    // A block is compiled when it runs after it was interpreted `runs` times (by default
    // 255, the most: code that runs less often costs less interpreted than compiled).
    void set_jit_warm_up(std::uint8_t runs) { jit_warm_up_ = runs; }
    // Told of every instruction and exception entry (execution_observer.h); while one is set,
    // every instruction is single-stepped. nullptr: none.
    void set_execution_observer(ExecutionObserver* observer) { observer_ = observer; }
    // How often the code buffer was full and started again.
    std::uint64_t jit_flushes() const;

    void set_semihosting_sink(SemihostingSink sink) { semihosting_.set_sink(std::move(sink)); }
    // Names an address in diagnostics ("SysTick_Handler+0x4").
    void set_describe_address(std::function<std::string(std::uint32_t)> f) {
        describe_ = std::move(f);
    }
    std::string describe(std::uint32_t address) const;
    std::string handler_name(std::uint32_t address) const;

    void restore_state(const std::any& state) override;

  private:
    struct Fault {
        std::string what;
        // Where HardFault returns to when it is not the faulting instruction: an
        // SVC that cannot be taken escalates with SVCall's return address.
        std::optional<std::uint32_t> return_address = std::nullopt;
    };
    static constexpr std::uint8_t kSignalHalt = 1, kSignalOutside = 2, kSignalLoop = 4,
                                  kSignalIdlePass = 8;
    // Inside run() only: the run loop must look before the next instruction (an
    // exception may be taken, the core sleeps, or T is clear).
    static constexpr std::uint8_t kSignalYield = 16;

    void set_halt(StopReason halt, std::string message) {
        halt_ = halt;
        halt_message_ = std::move(message);
        signals_ |= kSignalHalt;
    }

    unsigned execute(std::uint32_t ia, std::uint16_t h);
    // Tells the observer of the instruction at `ia` that has just run for `cycles`.
    void report_step(std::uint32_t ia, unsigned cycles);
    unsigned step(std::uint32_t ia);
    // Runs translated blocks from PC for the batch of run(), `budget` its cycles left: until
    // the batch ends (Ended), PC is at a stop address (Stopped), or the instruction at PC
    // must be single-stepped (Step): no block there, a stop address inside the block, or the
    // budget too small for the whole block.
    enum class BlockExit : std::uint8_t { Ended, Stopped, Step };
    // The first block's address is checked against the stops with `check_first_stop`.
    // What bounds the running batch besides its budget of cycles.
    struct Batch {
        std::span<const std::uint32_t> stops;
        IdleLoopDetector* idle;
        const std::function<bool()>* go_on;
    };
    BlockExit run_blocks(std::uint64_t& budget, const Batch& bounds, bool check_first_stop);
    // A block of `ops` whose whole run the budget does not cover (Block::cycles_before_last): the
    // ops that start before the budget's cycles are spent, as single steps would run them, ended by
    // an Op::EndAt to the first of the others; kept in split_ until the next split.
    const BlockOp* split_at_deadline(const BlockOp* ops, std::uint64_t budget);
    // The machine code of block `b`, compiled now if it is not yet (with the batch's idle
    // detector); nullptr when the block is to be interpreted. Inline: once per block run; the
    // block keeps the compiler's verdict.
    const void* code_of(Block& b, IdleLoopDetector* idle) {
#ifdef VBOARD_JIT
        if (!jit_on_) {
            return nullptr;
        }
        if (b.code != nullptr) {
            return b.code == jit_declined_ ? nullptr : b.code;
        }
        if (b.runs < jit_warm_up_) {
            ++b.runs;
            return nullptr;
        }
        return compile(b, idle);
#else
        (void)b;
        (void)idle;
        return nullptr;
#endif
    }
    // Compiles `b` for code_of.
    const void* compile(Block& b, IdleLoopDetector* idle);
    // Runs the code of a block (and the blocks it chains to) in the running batch; returns
    // what the block's ops would leave in run_blocks' `cycles`.
    std::uint64_t run_code(const void* code, std::uint64_t& budget, const Batch& bounds);
    // What the code calls (Jit::Core). Before anything outside the core may look: the clock
    // up to the op's start, PC, the address for the access log.
    void publish(JitFrame& frame, const BlockOp& op);
    template <class F>
    std::uint32_t code_access(JitFrame& frame, std::uint32_t index, F access);
    static std::uint32_t code_load(Cpu* cpu, JitFrame* frame, std::uint32_t index,
                                   std::uint32_t address);
    static std::uint32_t code_store(Cpu* cpu, JitFrame* frame, std::uint32_t index,
                                    std::uint32_t address, std::uint32_t value);
    static std::uint32_t code_clear_primask(Cpu* cpu, JitFrame* frame, std::uint32_t index);
    static std::uint64_t code_step(Cpu* cpu, JitFrame* frame, std::uint32_t index);
    // The block ends after `op`, which published the state: its cycles into frame.cycles.
    std::uint32_t leave_after(JitFrame& frame, const BlockOp& op);
    static void code_loop(Cpu* cpu, JitFrame* frame);
    // After an instruction or a block of `cycles`: true when the batch ends there (the clock
    // then synchronised); else the budget is reduced by them.
    bool batch_ends(std::uint64_t cycles, std::uint64_t& budget, const Batch& bounds);
    // After an access outside the core, when the run loop lets the batch go on: clears the
    // signal and returns true.
    bool goes_on_after_outside(const Batch& bounds);
    // A store into SRAM that `block_` holds code of: the translations go, the batch ends.
    void store_into_code(std::uint32_t address) {
        if (blocks_.has_ram_code() && blocks_.holds_code(address)) [[unlikely]] {
            blocks_.drop_ram();
            signals_ |= kSignalYield;
        }
    }
    unsigned execute_wide(std::uint32_t ia, std::uint16_t h1);
    // MSR and MRS of a special register that special_register_ok accepts.
    void write_special(unsigned sysm, std::uint32_t value);
    std::uint32_t read_special(unsigned sysm) const;
    unsigned execute_misc(std::uint32_t ia, std::uint16_t h);
    unsigned take_fault(const Fault& fault, std::uint32_t ia);
    [[noreturn]] void fault(std::string what);

    std::uint16_t fetch(std::uint32_t address);
    [[noreturn]] void unaligned_fault(std::uint32_t address, unsigned size, bool write);
    [[noreturn]] void flash_write_fault(std::uint32_t address, unsigned size);
    template <unsigned N>
    std::uint32_t load(std::uint32_t address);
    template <unsigned N>
    void store(std::uint32_t address, std::uint32_t value);
    std::uint32_t bus_load(std::uint32_t address, unsigned size);
    void bus_store(std::uint32_t address, unsigned size, std::uint32_t value);
    void log_watch(std::uint32_t address, unsigned size, bool write, std::uint32_t value);
    // An access into the log, at the present time and the current instruction.
    void log_access(std::uint32_t address, unsigned size, std::uint32_t value, bool write,
                    bool watch) {
        log_.record({.at = clock_.now(),
                     .cycle = clock_.cycles(),
                     .pc = current_ia_,
                     .address = address,
                     .value = value,
                     .size = static_cast<std::uint8_t>(size),
                     .write = write,
                     .watch = watch});
    }
    // PUSH, POP, STM or LDM `i` through load and store, its lowest word at `lowest`
    // (lowest_word), its base written back (write_back_base); POP's PC, if listed, into `pc`.
    // All loads are made before any register changes, so a fault changes none.
    void transfer_multiple(const Decoded& i, std::uint32_t lowest, std::uint32_t& pc);

    std::uint32_t read_reg(unsigned n, std::uint32_t ia) const {
        return n == 15 ? ia + 4 : state_.regs.r[n];
    }
    void write_sp(std::uint32_t value) {
        state_.regs.r[13] = value & ~3u;
    }
    // Tells the detector of the loop arrival; signals an idle pass when it found one.
    void note_loop_arrival(IdleLoopDetector& idle);
    // Whether the register last_read_ read holds the value read (peeked, without effect).
    bool last_read_stands() const;
    void sync_clock() {
        clock_.advance(unclocked_cycles_);
        clock_.count_instructions(unclocked_instructions_);
        unclocked_cycles_ = 0;
        unclocked_instructions_ = 0;
    }
    void branch_to(std::uint32_t ia, std::uint32_t target);
    void set_thumb(bool thumb) {
        state_.regs.thumb = thumb;
        if (!thumb) {
            signals_ |= kSignalYield;
        }
    }
    // Something may now let an exception be taken.
    void raise_attention() {
        exceptions_.raise_attention();
        signals_ |= kSignalYield;
    }
    // CPSIE i, MSR PRIMASK with bit 0 clear: a pending exception may be taken now. With none
    // pending that would preempt (none at all, or none more urgent than the active handler) the
    // batch goes on: whatever pends one later, or lowers the execution priority, raises
    // attention itself.
    void clear_primask() {
        if (state_.regs.primask) {
            state_.regs.primask = false;
            if (exceptions_.pending_preempts()) {
                raise_attention();
            }
        }
    }
    // B<cond>: to `target` when taken; returns the cycles.
    unsigned branch_if(bool taken, std::uint32_t ia, std::uint32_t target);
    // BX, BLX and POP {PC}: interworking, and exception return in handler mode.
    unsigned bx_write_pc(std::uint32_t value);
    void set_mode(std::uint32_t ipsr, bool spsel);

    unsigned enter_exception(unsigned exception, std::uint32_t return_address);
    unsigned exception_return(std::uint32_t exc_return);
    void push_frame(std::uint32_t return_address);
    void lock_up(const std::string& why);

    unsigned semihost();
    unsigned sleep(Sleep kind);

    Memory& memory_;
    Bus& bus_;
    Exceptions& exceptions_;
    CoreClock& clock_;
    AccessLog& log_;
    Diagnostics& diagnostics_;
    const std::uint8_t* const
        flash_;  // the flash never moves: it is sized once and only overwritten

    // The cycles and instructions of the running batch that the clock does not
    // show yet. Everything the core calls outside itself (devices, the access
    // log and its observers, diagnostics, the semihosting sink) may look at the
    // clock: it is brought up to date before, and when the batch ends.
    std::uint64_t unclocked_cycles_ = 0;
    std::uint64_t unclocked_instructions_ = 0;
    Picos batch_period_ = 0;  // the core clock's period when the running batch began
    std::uint32_t current_ia_ = 0;
    std::optional<StopReason> halt_;
    std::string halt_message_;
    int exit_status_ = 0;
    std::uint8_t signals_ = 0;
    std::uint32_t loop_branch_ = 0;
    IdlePass idle_pass_{};
    std::uint64_t effects_ = 0;
    std::uint64_t events_ = 0;
    std::uint64_t device_reads_ = 0;    // reads through the bus
    std::uint64_t reads_at_event_ = 0;  // device_reads_ when the last event fired
    // The last read through the bus, for the idle detector to look at again.
    struct BusRead {
        std::uint32_t address = 0;
        std::uint32_t value = 0;
        unsigned size = 0;
    };
    BusRead last_read_;
    Semihosting semihosting_{memory_};
    std::function<std::string(std::uint32_t)> describe_;
    ExecutionObserver* observer_ = nullptr;
    Flow flow_ = Flow::Straight;  // what the step being run entered or returned from
    BlockCache blocks_{memory_};
    std::array<BlockOp, BlockCache::kMaxInstructions + 1> split_;
    bool translate_ = true;
    bool jit_on_ = true;
    std::uint8_t jit_warm_up_ = 255;
#ifdef VBOARD_JIT
    std::size_t jit_code_bytes_ = Jit::kDefaultCodeBytes;
    std::unique_ptr<Jit> jit_;            // made at the first block it compiles
    const void* jit_declined_ = nullptr;  // jit_->declined()
#endif
};

}  // namespace vboard
