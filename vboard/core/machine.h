#pragma once

#include <any>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access_log.h"
#include "bus.h"
#include "core_clock.h"
#include "cpu.h"
#include "diagnostics.h"
#include "exceptions.h"
#include "idle_loop.h"
#include "memory.h"
#include "nvic.h"
#include "periodic_skip.h"
#include "program_image.h"
#include "resettable.h"
#include "run.h"
#include "scb.h"
#include "scheduler.h"
#include "systick.h"

namespace vboard {

// A whole snapshot of a machine; restored into the machine it came from.
struct MachineSnapshot {
    std::vector<std::any> parts;
};

// Where a register sits on the bus.
struct RegisterPlace {
    std::uint32_t address = 0;
    unsigned width = 0;  // bytes: 1, 2 or 4
};

// Counts of the idle fast-forward.
struct FastForwardStats {
    std::uint64_t jumps = 0;
    std::uint64_t skipped_cycles = 0;
    std::uint64_t period_jumps = 0;     // jumps over repeating periods (core/periodic_skip.h)
    std::uint64_t skipped_periods = 0;  // the periods they skipped
};

// The SKEAZ128's ARMv6-M core with its memories, bus, NVIC, SCB and SysTick, the
// board's scheduler, access log and diagnostics. Peripheral models are attached
// to the bus and join snapshots and resets:
//
//     Machine m;
//     m.attach(0x4006C000, 0x1000, uart2);   // a Device
//     m.add_state(uart2);                    // a Stateful
//     m.add_resettable(chip_reset);          // a Resettable: the models' reset
//     m.load(ElfImage::read_file("fw.elf", kMemoryBytes).program());  // elf/ reads the file
//     m.reset();
//     RunResult r = m.run_for(2 * kPicosPerSecond);
//
// Time is the scheduler's; each instruction costs core cycles at the core
// frequency (set_core_hz, 40 MHz until the clock tree says otherwise). Events
// due are fired between instructions, then pending exceptions are taken.
class Machine {
  public:
    Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Scheduler& scheduler() { return scheduler_; }
    Diagnostics& diagnostics() { return diagnostics_; }
    InterruptLines& interrupts() { return exceptions_; }  // device lines 0..31 into the NVIC
    Exceptions& exceptions() { return exceptions_; }
    AccessLog& access_log() { return log_; }
    CoreClock& clock() { return clock_; }
    Memory& memory() { return memory_; }
    Cpu& cpu() { return cpu_; }
    SysTick& systick() { return systick_; }

    void attach(std::uint32_t base, std::uint32_t size, Device& device);
    void add_state(Stateful& part);
    void add_resettable(Resettable& part);

    void set_core_hz(std::uint64_t hz) { clock_.set_hz(hz); }
    std::uint64_t core_hz() const { return clock_.hz(); }
    Picos now() const { return scheduler_.now(); }

    // Writes the image's segments into flash (erased first) and SRAM; throws
    // ImageError naming the segment when one does not fit the memory map.
    void load(const ProgramImage& image);
    const std::optional<ProgramImage>& image() const { return image_; }
    // The address of a symbol of the loaded image (bit 0 of a Thumb function
    // cleared); throws std::invalid_argument for an unknown name.
    std::uint32_t symbol_address(std::string_view name) const;
    // The loaded image's symbol of that name; throws std::invalid_argument when there is none.
    ImageSymbol symbol_named(std::string_view name) const;
    // " (in NAME+0xOFF)" for an address inside a symbol of the image, else "".
    std::string describe(std::uint32_t address) const;

    // The chip's reset: core registers from the vector table, NVIC, SCB and
    // SysTick in their reset state, then every resettable part. RAM and time stay.
    void reset();

    // Runs until the first of: the time limit (the first instruction boundary at
    // or after it), PC at a stop address (before that instruction executes; not
    // checked for the run's first instruction), a semihosting exit, a BKPT,
    // lockup, stuck, or request_stop(). RunResult says which, with the PC.
    // A core that locks up or is stuck does not stop time: the events go on firing up
    // to the time limit (a run without one ends at once), so characters already handed
    // to a model still go out and a reset from an event (the watchdog's) wakes the core,
    // which runs on. The result then keeps the reason the core stopped, with the time
    // the run ended.
    RunResult run(const RunLimits& limits);
    RunResult run_until(Picos time);
    RunResult run_for(Picos duration);
    RunResult run_to(std::uint32_t address, Picos max_duration = kNever);
    RunResult run_to(std::string_view symbol, Picos max_duration = kNever);
    // One step of the core as a debugger makes it: the next instruction with exactly its
    // cycles (or, when an exception is pending that may be taken, its entry), the events
    // that fell due meanwhile, and the entry of an exception they made pending, so that a
    // step that an interrupt falls into ends at the handler's first instruction. A sleeping
    // core sleeps on to the next event (Stuck when there is none). TimeReached when the
    // step ended normally.
    RunResult step();
    // Ends the running run after the current instruction (or event) with Stopped.
    void request_stop(std::string why);
    // A flag set from outside the run, where request_stop cannot be called (a signal
    // handler): while it is not 0, a run ends with Stopped ("stopped from outside") at the
    // next event (looked at there only, off the path of the core's accesses). nullptr: none.
    void set_stop_flag(const volatile std::sig_atomic_t* flag) { stop_flag_ = flag; }

    // The register blocks by address (the chip's and the core's private ones).
    const Bus& bus() const { return bus_; }

    // Memory as a debugger sees it (flash and SRAM, no access log); throws
    // std::out_of_range elsewhere.
    std::uint32_t read32(std::uint32_t address) const;
    std::uint16_t read16(std::uint32_t address) const;
    std::uint8_t read8(std::uint32_t address) const;
    void write32(std::uint32_t address, std::uint32_t value);
    void write16(std::uint32_t address, std::uint16_t value);
    void write8(std::uint32_t address, std::uint8_t value);
    void read_bytes(std::uint32_t address, std::span<std::uint8_t> out) const;
    // Throws std::out_of_range as read_bytes does unless all `size` bytes are in flash or SRAM.
    void check_memory(std::uint32_t address, std::uint64_t size) const;
    void write_bytes(std::uint32_t address, std::span<const std::uint8_t> bytes);

    // A write from outside the program (a debugger) into a register block: the device at
    // the address takes it as it takes the core's store of that size (aligned), but it is
    // not logged and cannot fault. False when no block is there or the block refuses it.
    bool write_device(std::uint32_t address, unsigned size, std::uint32_t value);

    // What a read of `size` bytes (1, 2 or 4) at `address` would return now, anywhere a
    // debugger may look: flash and SRAM at any alignment, and the registers of the peripheral
    // and private spaces (aligned) without any effect of the read and without logging.
    // std::nullopt where the core's read would be a bus error.
    std::optional<std::uint32_t> peek(std::uint32_t address, unsigned size) const;

    // The name of the register an access of `size` bytes at `address` reaches, as its block
    // names it ("SIM_SCGC", "NVIC_IP[5]+2", "WDOG_TOVAL" for both bytes); empty elsewhere.
    std::string register_name(std::uint32_t address, unsigned size = 1) const;
    // A register by its block's name and its own, as the device header names them ("UART2",
    // "BDL"; "NVIC", "IP[5]"). Throws std::invalid_argument with a line that names what there
    // is for a block or a register the bus does not hold.
    RegisterPlace register_named(std::string_view block, std::string_view name) const;

    // Core registers: r0..r15 (r13 the SP in use; writing r15 sets PC and T from bit 0).
    CpuRegisters& registers() { return cpu_.regs(); }
    std::uint32_t reg(unsigned n) const { return cpu_.regs().r.at(n); }
    void set_reg(unsigned n, std::uint32_t value);
    std::uint32_t pc() const { return cpu_.regs().r[15]; }

    // Adds a symbol's bytes (its size, at least one byte) to the access log's watches.
    void watch(std::string_view symbol);

    MachineSnapshot save() const;
    void restore(const MachineSnapshot& snapshot);

    // Where semihosting output goes; by default stdout and stderr.
    void set_semihosting_sink(SemihostingSink sink);

    // Says where a core that can no longer leave a loop sits, for the "core stuck" diagnostic:
    // given the loop's address and the active exception (0 in Thread mode). By default the
    // address and the symbol it lies in ("at pc 0x00000564 (in Default_Handler)").
    using LoopNamer = std::function<std::string(std::uint32_t pc, unsigned exception)>;
    void set_loop_namer(LoopNamer namer) { loop_namer_ = std::move(namer); }

    // The idle fast-forward and, with it, the jump over repeating periods; neither changes what
    // the firmware observes.
    void set_fast_forward(bool on) { fast_forward_ = on; }
    // Block translation (Cpu::set_block_translation), on by default; off, every instruction
    // is single-stepped. Neither changes what the firmware observes.
    void set_block_translation(bool on) { cpu_.set_block_translation(on); }
    // The translated blocks as machine code (Cpu::set_jit), on by default where the host
    // has it; off, they are interpreted.
    void set_jit(bool on) { cpu_.set_jit(on); }
    const FastForwardStats& fast_forward_stats() const { return ff_stats_; }
    // Told of every step of the core and every cycle the clock runs on without one
    // (execution_observer.h): the core then single-steps, and the idle fast-forward jumps only
    // over passes the observer counts itself; the jump over repeating periods is off. nullptr:
    // none. Neither changes what the firmware observes.
    void set_execution_observer(ExecutionObserver* observer);
    ExecutionObserver* execution_observer() const { return observer_; }

  private:
    RunResult finish(StopReason reason, std::string message, int exit_status = 0);
    // The run as far as the core can take it: it ends where the core halts.
    RunResult run_core(const RunLimits& limits);
    // Time runs on at the core clock with the events firing, while the core can do nothing,
    // up to `until`; true when a reset of the chip woke a locked-up core before that.
    bool run_events_until(Picos until);
    void advance(std::uint64_t cycles);
    // The clock runs on while the core executes nothing.
    void idle_for(CoreIdle why, std::uint64_t cycles);
    std::optional<RunResult> fast_forward(const IdlePass& pass, Picos until);
    void report_stuck_loop(std::uint32_t head);
    // Whether anything can end the core's sleep; reports it once per sleep when not.
    bool sleep_can_end() const;
    void check_sleep();
    // A stop asked for, by request_stop() or the stop flag.
    bool stopping() const { return stop_requested_ || (stop_flag_ != nullptr && *stop_flag_ != 0); }
    // A reset or stop request waits for the run loop.
    bool service() const { return reset_requested_ || stop_requested_; }
    RunResult stopped();

    Scheduler scheduler_;
    CoreClock clock_{scheduler_};
    Memory memory_;
    Bus bus_;
    Exceptions exceptions_;
    AccessLog log_;
    Diagnostics diagnostics_;
    Cpu cpu_{memory_, bus_, exceptions_, clock_, log_, diagnostics_};
    Nvic nvic_{exceptions_, diagnostics_, scheduler_};
    Scb scb_;
    SysTick systick_{clock_, scheduler_, exceptions_, diagnostics_};

    std::vector<Stateful*> states_;
    // Those of states_ that say themselves whether they repeat: all but the clock, the core,
    // the scheduler, the access log and the diagnostics, which the jump looks at itself.
    std::vector<Stateful*> repeating_parts_;
    std::vector<Resettable*> resettables_;
    std::optional<ProgramImage> image_;
    IdleLoopDetector idle_;
    std::uint64_t outputs_ = 0;  // semihosting outputs
    PeriodicSkip periodic_{clock_,       scheduler_, cpu_.regs(),     log_,
                           diagnostics_, bus_,       repeating_parts_};
    bool fast_forward_ = true;
    ExecutionObserver* observer_ = nullptr;
    FastForwardStats ff_stats_;
    bool reset_requested_ = false;
    bool stop_requested_ = false;
    const volatile std::sig_atomic_t* stop_flag_ = nullptr;
    std::uint32_t reported_loop_ = kNoLoop;  // the stuck loop already reported
    bool reported_sleep_ = false;            // the present sleep reported as endless
    static constexpr std::uint32_t kNoLoop = 0xFFFFFFFF;
    LoopNamer loop_namer_;
    std::string stop_message_;
};

}  // namespace vboard
