#include "cpu.h"

#include <fmt/format.h>

#include "cpu_inline.h"
#include "op_bodies.h"

namespace vboard {

// flash_ holds the host address of flash offset 0, so that fetches and loads can index it with the
// guest address. The flash storage must therefore stay in place for as long as the core is used.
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
    CpuRegisters& regs = state_.regs;
    write_sp(sp);
    regs.r[14] = 0xFFFFFFFF;
    regs.r[15] = pc & ~1u;
    regs.thumb = pc & 1;
    halt_.reset();
    // A batch running now (from an observer) ends, and the run loop looks again at the
    // events: the parts just reset or restored may have scheduled or cancelled some.
    signals_ = kSignalYield | kSignalOutside;
    ++effects_;
}

// The halt reason is kept outside the restored state, so it is dropped separately; otherwise run()
// would go on returning the halt of the time before the restore.
void Cpu::restore_state(const std::any& state) {
    StatefulAs::restore_state(state);
    halt_.reset();
    // A batch running now (from an observer) ends, and the run loop looks again at the
    // events: the parts just reset or restored may have scheduled or cancelled some.
    signals_ = kSignalYield | kSignalOutside;
    ++effects_;
}

// Callers append the text straight after an address, so a description brings its own leading
// space, and without a describer nothing is added.
std::string Cpu::describe(std::uint32_t address) const {
    return describe_ ? describe_(address) : std::string();
}

// Leaves by exception, which is why several callers have no return or break after it. The Fault
// carries no return address here, so take_fault() stacks the address of the faulting instruction
// itself.
void Cpu::fault(std::string what) {
    throw Fault{std::move(what)};
}

// The clock is brought up to date first so that the report carries the right time, and set_halt()
// comes before the report because that reads halt_message_. The flag in state_ then keeps
// take_pending_exception() from entering anything.
void Cpu::lock_up(const std::string& why) {
    sync_clock();
    state_.locked_up = true;
    set_halt(StopReason::Lockup, "lockup: " + why);
    diagnostics_.report(clock_.now(), halt_message_, Severity::Error);
}

// ---- memory ----------------------------------------------------------------

void Cpu::unaligned_fault(std::uint32_t address, unsigned size, bool write) {
    fault(fmt::format("unaligned {}-bit {} of 0x{:08x}", size * 8, write ? "write" : "read",
                      address));
}

void Cpu::flash_write_fault(std::uint32_t address, unsigned size) {
    fault(fmt::format("{}-bit write of 0x{:08x} to flash", size * 8, address));
}

// Reads from a device. An address without a block, or a block that does not take the read, ends in
// a bus error. The access is logged only after the device has taken it.
std::uint32_t Cpu::bus_load(std::uint32_t address, unsigned size) {
    const BusAttachment* a = bus_.find(address);
    if (!a) {
        fault(
            fmt::format("bus error: {}-bit read of unmapped address 0x{:08x}", size * 8, address));
    }
    // The device may look at the time, so the cycles run so far must be on the clock before it is
    // asked. The signal makes the batch stop or be reconsidered afterwards, as the access may have
    // changed what is scheduled.
    sync_clock();
    signals_ |= kSignalOutside;
    // With the read, whether it and the next would return the same and leave the block as it
    // is, asked before it.
    const CoreRead read = a->device->core_read(address - a->base, size);
    // A read that would repeat with the same result leaves effects_ alone, so a loop polling an
    // unchanging status can be recognised as idle. One that changes the block counts as an effect.
    if (!read.repeatable) {
        ++effects_;
    }
    // Counted before the check for a refusal, so reads that end in a fault are included.
    ++device_reads_;
    if (!read.taken) {
        fault(fmt::format("bus error: {} refused a {}-bit read of 0x{:08x}", a->device->name(),
                          size * 8, address));
    }
    log_access(address, size, read.value, false, false);
    return read.value;
}

// As bus_load(), but each mapped write counts as an effect, even of an unchanged value, because
// the core cannot tell what the device makes of it.
void Cpu::bus_store(std::uint32_t address, unsigned size, std::uint32_t value) {
    const BusAttachment* a = bus_.find(address);
    if (!a) {
        fault(
            fmt::format("bus error: {}-bit write of unmapped address 0x{:08x}", size * 8, address));
    }
    sync_clock();
    signals_ |= kSignalOutside;
    ++effects_;
    // The device and the log get only the bytes written: a byte store of 0x1234 passes on 0x34.
    // Words skip this, as a shift by 32 would be undefined.
    if (size < 4) {
        value &= (std::uint32_t{1} << (size * 8)) - 1;
    }
    if (!a->device->write(address - a->base, size, value)) {
        fault(fmt::format("bus error: {} refused a {}-bit write of 0x{:08x}", a->device->name(),
                          size * 8, address));
    }
    log_access(address, size, value, true, false);
}

// Called while there are watches, and does nothing for an address outside them. A hit is handled
// like a device access: the clock is synchronised and the batch reconsidered, since whoever sees
// the log entry may act on it.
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

void Cpu::transfer_multiple(const Decoded& i, std::uint32_t lowest, std::uint32_t& pc) {
    CpuRegisters& regs = state_.regs;
    const bool stores = i.op == Op::Push || i.op == Op::Stm;
    std::uint32_t values[9];
    std::uint32_t address = lowest;
    unsigned k = 0;
    for (unsigned n = 0; n < 9; ++n) {
        if (i.imm >> n & 1) {
            if (stores) {
                store<4>(address, regs.r[n == 8 ? 14 : n]);
            } else {
                values[k++] = load<4>(address);
            }
            address += 4;
        }
    }
    if (!stores) {  // the registers change once every word is read: a fault leaves them
        k = 0;
        for (unsigned n = 0; n < 8; ++n) {
            if (i.imm >> n & 1) {
                regs.r[n] = values[k++];
            }
        }
        if (i.imm & 0x100) {
            pc = values[k];
        }
    }
    write_back_base(regs.r.data(), i, lowest);
}

// ---- semihosting ---------------------------------------------------------------

unsigned Cpu::semihost() {
    sync_clock();  // the sink may look at the time
    ++effects_;
    signals_ |= kSignalOutside;
    CpuRegisters& regs = state_.regs;
    if (auto end = semihosting_.call(regs.r[0], regs.r[1])) {
        exit_status_ = end->exit_status;
        set_halt(end->reason, std::move(end->message));
    }
    return 1;
}

// ---- the idle detector ----------------------------------------------------------

void Cpu::note_loop_arrival(IdleLoopDetector& idle) {
    const CpuRegisters& regs = state_.regs;
    if (const auto pass =
            idle.arrive({regs.r[15], loop_branch_, regs, clock_.cycles() + unclocked_cycles_,
                         clock_.instructions() + unclocked_instructions_, effects_, log_.total(),
                         events_, device_reads_, reads_at_event_},
                        [this] { return last_read_stands(); })) {
        idle_pass_ = *pass;
        signals_ |= kSignalIdlePass;
    }
}

// Asks the device through peek() and not bus_load(), so the check is neither logged nor counted as
// a device read. An address that is no longer mapped counts as changed.
bool Cpu::last_read_stands() const {
    const BusAttachment* a = bus_.find(last_read_.address);
    return a != nullptr &&
           a->device->peek(last_read_.address - a->base, last_read_.size) == last_read_.value;
}

}  // namespace vboard
