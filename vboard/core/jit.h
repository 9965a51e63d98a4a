#pragma once

// The translated blocks as x86-64 machine code (built where VBOARD_JIT is defined: x86-64
// hosts with xbyak). Elsewhere the core interprets the blocks.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "block_cache.h"
#include "idle_loop.h"

namespace vboard {

class Cpu;

// What a block's code works with besides the core: the running batch's budget and memories,
// and what a call into the core left for it. The core fills it before it enters the code.
struct JitFrame {
    const void* batch;          // the Cpu's running batch
    IdleLoopDetector* idle;     // the batch's, told of loop arrivals; may be nullptr
    std::uint64_t budget;       // cycles left in the batch, less those of the blocks run
    std::uint8_t* ram;          // host address of SRAM (it may move when restored)
    const std::uint8_t* flash;  // host address of flash
    std::uint32_t done_cycles;  // of the running block, already in the core's counts
    std::uint32_t done_instructions;
    std::uint64_t cycles;      // of the block, when a call into the core ended it
    std::exception_ptr error;  // what a call into the core threw, other than a fault
    bool chain;                // blocks may follow each other without a return to the core
    bool plain_ram;            // stores into SRAM need no look at translated code
};

// Compiles blocks into one code buffer of a fixed size: when the next block might not fit,
// every block's code is dropped and the buffer starts again (BlockCache::forget_code). The
// buffer is mapped twice, writable at one address and executable at another: no page is both,
// and a compile changes no page's protection.
class Jit {
  public:
    // Callbacks the code makes into the core, and where the core keeps what the code uses.
    struct Core {
        Cpu* cpu;
        std::ptrdiff_t regs;              // CpuRegisters, from the Cpu
        std::ptrdiff_t unclocked_cycles;  // std::uint64_t
        std::ptrdiff_t unclocked_instructions;
        std::ptrdiff_t effects;      // std::uint64_t
        std::ptrdiff_t signals;      // std::uint8_t
        std::ptrdiff_t loop_branch;  // std::uint32_t
        std::uint8_t loop_signal;    // the bit of a loop arrival in signals
        // (cpu, frame, op index, address) -> 0 to go on, 1 to leave after the op, 2 to leave
        // at once (frame.cycles the block's cycles in both). For LDM, POP, STM and PUSH the
        // whole op, from the address of its lowest word.
        std::uint32_t (*load)(Cpu*, JitFrame*, std::uint32_t, std::uint32_t);
        std::uint32_t (*store)(Cpu*, JitFrame*, std::uint32_t, std::uint32_t, std::uint32_t);
        // (cpu, frame, op index) -> as load: PRIMASK cleared by an MSR (it was set).
        std::uint32_t (*clear_primask)(Cpu*, JitFrame*, std::uint32_t);
        // (cpu, frame, op index) -> the block's cycles: its last instruction single-stepped.
        std::uint64_t (*step)(Cpu*, JitFrame*, std::uint32_t);
        // (cpu, frame): the loop arrival of the branch just taken (at loop_branch) for the
        // frame's idle detector, as the interpreter's batch_ends tells it.
        void (*loop)(Cpu*, JitFrame*);
    };

    // The buffer's default size; a smaller one than 64 KiB is made 64 KiB.
    static constexpr std::size_t kDefaultCodeBytes = std::size_t{1} << 20;

    Jit(const Core& core, std::size_t code_bytes);
    ~Jit();
    Jit(const Jit&) = delete;
    Jit& operator=(const Jit&) = delete;

    // The code of `block` of `blocks`, compiled now; declined() when it holds an operation the
    // compiler leaves to the interpreter. Its loop arrivals count down `idle`'s back-off
    // inline when the batch's detector is that one.
    const void* compile(BlockCache& blocks, const Block& block, IdleLoopDetector* idle);
    const void* declined() const;
    // Runs the code of a block and the blocks it chains to; returns the cycles of the last
    // block, not yet taken from frame.budget (0 when they were).
    std::uint64_t run(const void* code, JitFrame& frame);

    std::uint64_t flushes() const { return flushes_; }

  private:
    class Emitter;
    void start_again(BlockCache& blocks);
    std::unique_ptr<Emitter> emitter_;
    std::uint64_t flushes_ = 0;
};

}  // namespace vboard
