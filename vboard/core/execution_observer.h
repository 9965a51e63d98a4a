#pragma once

#include <cstdint>

#include "idle_loop.h"

namespace vboard {

// How a step of the core moved control, as the core itself did it.
enum class Flow : std::uint8_t {
    Straight,   // on to the next instruction, a branch, or a return through BX or POP {PC}
    Call,       // BL or BLX: the return address is in `CoreStep::link`
    Entry,      // an exception entered: by the instruction (SVC, a fault) or between instructions
    Return,     // an exception return to the context the exception interrupted
    TailChain,  // an exception return that entered the next pending exception at once
};

// One step of the core: an instruction with its exact cycles (an exception it entered or
// returned from included), or the entry of a pending exception between two instructions.
struct CoreStep {
    std::uint32_t address;  // the instruction's; for an entry between instructions, the PC then
    std::uint32_t next;     // PC after the step
    std::uint32_t link;     // Call: the address it returns to (LR without bit 0); else 0
    std::uint32_t cycles;
    Flow flow;
    bool executed;  // false for an entry between instructions
};

// Why the clock ran on while the core executed nothing.
enum class CoreIdle : std::uint8_t {
    Asleep,  // WFI or WFE, up to the event that wakes it
    Halted,  // locked up, or stuck in a loop, up to the run's time limit
};

// Told of every step of the core and of every cycle the clock runs on without one, so that
// what it adds up is the whole of a run's cycles. While one is set (Machine::
// set_execution_observer) the core single-steps and the jump over repeating periods is off.
class ExecutionObserver {
  public:
    // After the step: the core's registers hold its result.
    virtual void on_step(const CoreStep& step) = 0;
    virtual void on_idle(CoreIdle why, std::uint64_t cycles) = 0;
    // The idle fast-forward is about to jump over `n` more passes of a loop, each exactly the
    // last `pass.instructions` steps told. True: the observer counts them as run, and the jump
    // is made; false: the passes run one by one instead.
    virtual bool on_repeat(const IdlePass& pass, std::uint64_t n) = 0;

  protected:
    ~ExecutionObserver() = default;
};

}  // namespace vboard
