#include "machine.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace vboard {

Machine::Machine()
    : scb_(
          exceptions_, diagnostics_, scheduler_, [this] { return cpu_.regs().ipsr; },
          [this] { reset_requested_ = true; }) {
    bus_.attach(kSysTickBase, kSysTickSize, systick_);
    bus_.attach(kNvicBase, kNvicSize, nvic_);
    bus_.attach(kScbBase, kScbSize, scb_);
    states_ = {&clock_,   &cpu_,       &memory_, &exceptions_, &scb_,
               &systick_, &scheduler_, &log_,    &diagnostics_};
    repeating_parts_ = {&memory_, &exceptions_, &scb_, &systick_};
    resettables_ = {&scb_, &systick_};
    cpu_.set_describe_address([this](std::uint32_t a) { return describe(a); });
    set_semihosting_sink([](int handle, std::string_view bytes) {
        std::FILE* f = handle == 2 ? stderr : stdout;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fflush(f);
    });
}

void Machine::set_semihosting_sink(SemihostingSink sink) {
    cpu_.set_semihosting_sink([this, sink = std::move(sink)](int handle, std::string_view bytes) {
        ++outputs_;
        sink(handle, bytes);
    });
}

void Machine::attach(std::uint32_t base, std::uint32_t size, Device& device) {
    bus_.attach(base, size, device);
}

void Machine::add_state(Stateful& part) {
    states_.push_back(&part);
    repeating_parts_.push_back(&part);
    periodic_.forget();
}

void Machine::add_resettable(Resettable& part) {
    resettables_.push_back(&part);
}

// ---- image -----------------------------------------------------------------

namespace {
std::string memory_map_text() {
    return fmt::format("flash 0x{:08x}..0x{:08x}, SRAM 0x{:08x}..0x{:08x}", kFlashBase,
                       kFlashBase + kFlashSize - 1, kRamBase, kRamBase + kRamSize - 1);
}
bool fits(std::uint32_t address, std::uint64_t size) {
    return size <= 0xFFFFFFFFull && (Memory::in_flash(address, static_cast<std::uint32_t>(size)) ||
                                     Memory::in_ram(address, static_cast<std::uint32_t>(size)));
}
}  // namespace

void Machine::load(const ProgramImage& image) {
    for (const ImageSegment& s : image.segments) {
        if (!s.bytes.empty() && !fits(s.address, s.bytes.size())) {
            throw ImageError(
                fmt::format("segment at 0x{:08x} ({} bytes) lies outside the chip's memory ({})",
                            s.address, s.bytes.size(), memory_map_text()));
        }
        if (!fits(s.virtual_address, s.mem_size)) {
            throw ImageError(fmt::format(
                "segment at run-time address 0x{:08x} ({} bytes) lies outside the chip's "
                "memory ({})",
                s.virtual_address, s.mem_size, memory_map_text()));
        }
    }
    memory_.erase_flash();
    for (const ImageSegment& s : image.segments) {
        if (!s.bytes.empty()) {
            memory_.write(s.address, s.bytes.data(), static_cast<std::uint32_t>(s.bytes.size()));
        }
    }
    image_ = image;
}

ImageSymbol Machine::symbol_named(std::string_view name) const {
    std::optional<ImageSymbol> s;
    if (image_) {
        s = image_->symbol(name);
    }
    if (!s) {
        throw std::invalid_argument(fmt::format("no symbol '{}' in the loaded image", name));
    }
    return *s;
}

std::uint32_t Machine::symbol_address(std::string_view name) const {
    return symbol_named(name).address;
}

std::string Machine::describe(std::uint32_t address) const {
    if (!image_) {
        return {};
    }
    const auto s = image_->symbol_containing(address);
    if (!s) {
        return {};
    }
    const std::uint32_t start = s->address;
    if (address == start) {
        return fmt::format(" (in {})", s->name);
    }
    return fmt::format(" (in {}+0x{:x})", s->name, address - start);
}

void Machine::watch(std::string_view symbol) {
    const ImageSymbol s = symbol_named(symbol);
    log_.watch(s.address, std::max<std::uint32_t>(s.size, 1), std::string(symbol));
}

// ---- reset and running -----------------------------------------------------

void Machine::reset() {
    for (Resettable* r : resettables_) {
        r->reset();
    }
    exceptions_.reset();
    cpu_.reset();
    idle_.forget();
    periodic_.forget();
    reported_loop_ = kNoLoop;
    reported_sleep_ = false;
    reset_requested_ = false;
}

void Machine::request_stop(std::string why) {
    stop_requested_ = true;
    stop_message_ = std::move(why);
}

void Machine::advance(std::uint64_t cycles) {
    clock_.advance(cycles);
}

void Machine::idle_for(CoreIdle why, std::uint64_t cycles) {
    if (observer_ != nullptr) {
        observer_->on_idle(why, cycles);
    }
    advance(cycles);
}

void Machine::set_execution_observer(ExecutionObserver* observer) {
    observer_ = observer;
    cpu_.set_execution_observer(observer);
}

RunResult Machine::stopped() {
    return finish(StopReason::Stopped,
                  stop_requested_ ? stop_message_ : std::string("stopped from outside"));
}

RunResult Machine::finish(StopReason reason, std::string message, int exit_status) {
    return {reason, std::move(message), cpu_.regs().r[15], exit_status, scheduler_.now()};
}

RunResult Machine::run_until(Picos time) {
    return run({time, {}});
}

RunResult Machine::run_for(Picos duration) {
    return run({deadline_after(scheduler_.now(), duration), {}});
}

RunResult Machine::run_to(std::uint32_t address, Picos max_duration) {
    return run({deadline_after(scheduler_.now(), max_duration), {address & ~1u}});
}

RunResult Machine::run_to(std::string_view symbol, Picos max_duration) {
    return run_to(symbol_address(symbol), max_duration);
}

RunResult Machine::run(const RunLimits& limits) {
    for (;;) {
        RunResult result = run_core(limits);
        const bool halted =
            result.reason == StopReason::Lockup || result.reason == StopReason::Stuck;
        if (!halted || limits.until == kNever || scheduler_.now() >= limits.until)
            return result;
        if (!run_events_until(limits.until)) {
            if (stopping())
                return stopped();
            result.at = scheduler_.now();
            return result;
        }
        // A reset woke the core: it runs on as in a new run.
    }
}

// The core does nothing (locked up, or looping with nothing pending): time runs on at the
// core clock and the events fire, until the limit, a stop request, or a reset that restarts
// a locked-up core.
bool Machine::run_events_until(Picos until) {
    const bool locked = cpu_.locked_up();
    while (scheduler_.now() < until) {
        idle_for(CoreIdle::Halted, clock_.cycles_until(std::min(scheduler_.next_due(), until)));
        scheduler_.run_due();
        if (stopping())
            return false;
        if (locked && !cpu_.locked_up())
            return true;
    }
    return false;
}

RunResult Machine::run_core(const RunLimits& limits) {
    cpu_.clear_halt();
    stop_requested_ = false;
    idle_.forget();
    periodic_.forget();
    if (cpu_.locked_up()) {
        return finish(StopReason::Lockup, cpu_.halt_message());
    }
    // Registers set from outside since the last run (a harness call putting them back, a
    // test clearing PRIMASK or leaving a handler) may let a pending exception be taken now.
    exceptions_.raise_attention();
    Picos deadline = std::min(scheduler_.next_due(), limits.until);
    periodic_.looked_at(deadline, limits.until);
    Picos batch_end = deadline;
    // After an access outside the core, the batch goes on while nothing this loop looks at
    // has changed: no event due before its end, no stop or reset asked for, nothing that may
    // let an exception be taken.
    const std::function<bool()> go_on = [&] {
        return !service() && !exceptions_.attention() && scheduler_.next_due() >= batch_end;
    };
    bool first = true;
    for (;;) {
        if (scheduler_.now() >= deadline) [[unlikely]] {
            if (scheduler_.now() >= scheduler_.next_due()) {
                scheduler_.run_due();
                cpu_.note_event();
                if (stopping()) {
                    return stopped();
                }
            }
            if (scheduler_.now() >= limits.until) {
                return finish(StopReason::TimeReached, "time limit reached");
            }
            deadline = std::min(scheduler_.next_due(), limits.until);
            periodic_.looked_at(deadline, limits.until);
        }
        if (exceptions_.attention()) [[unlikely]] {
            const unsigned cycles = cpu_.take_pending_exception();
            reported_sleep_ = reported_sleep_ && cpu_.sleeping();
            if (cycles != 0) {
                advance(cycles);
                if (cpu_.locked_up()) {
                    return finish(StopReason::Lockup, cpu_.halt_message());
                }
                continue;
            }
        }
        if (cpu_.sleeping()) [[unlikely]] {
            check_sleep();
            if (deadline == kNever) {
                return finish(StopReason::Stuck,
                              fmt::format("stuck: asleep at pc 0x{:08x}{} with no event pending",
                                          pc(), describe(pc())));
            }
            idle_for(CoreIdle::Asleep, clock_.cycles_until(deadline));
            continue;
        }
        // A reset or stop still waiting (from before the run, or asked for during an exception
        // entry) is served after one instruction.
        batch_end = service() ? scheduler_.now() + 1 : deadline;
        IdleLoopDetector* idle = fast_forward_ && !log_.has_observers() ? &idle_ : nullptr;
        if (const auto end = cpu_.run(limits, batch_end, !first, idle, &go_on)) {
            if (*end == StopReason::Address) {
                const std::uint32_t pc_now = cpu_.regs().r[15];
                return finish(StopReason::Address,
                              fmt::format("reached 0x{:08x}{}", pc_now, describe(pc_now)));
            }
            return finish(*end, cpu_.halt_message(),
                          *end == StopReason::Exit ? cpu_.exit_status() : 0);
        }
        first = false;
        if (!cpu_.signalled() && !service()) {
            continue;
        }

        if (reset_requested_) {
            reset();
        }
        if (stopping()) {
            return stopped();
        }
        // The batch's accesses, and a reset or a restore in it or just served, may have
        // scheduled or cancelled events.
        cpu_.clear_touched_outside();
        deadline = std::min(scheduler_.next_due(), limits.until);
        periodic_.looked_at(deadline, limits.until);
        if (cpu_.found_idle_pass()) {
            cpu_.clear_idle_pass();
            const auto skipped = observer_ == nullptr
                                     ? periodic_.at_idle_loop(limits.until, outputs_)
                                     : std::nullopt;
            if (skipped) {
                idle_.skipped({skipped->period.cycles, skipped->instructions, skipped->logged},
                              skipped->count);
                ++ff_stats_.period_jumps;
                ff_stats_.skipped_periods += skipped->count;
                deadline = std::min(scheduler_.next_due(), limits.until);
                periodic_.looked_at(deadline, limits.until);
            }
            if (auto stuck = fast_forward(cpu_.idle_pass(), limits.until)) {
                return *stuck;
            }
        }
    }
}

// A sleep ends with an exception that would preempt what runs (PRIMASK aside): one pending
// already, a device interrupt that is enabled, or SysTick counting with its exception on.
// Nothing else can raise one while the core sleeps; a watchdog reset restarts the chip.
bool Machine::sleep_can_end() const {
    if (exceptions_.pending_preempts())
        return true;
    const int running = exceptions_.execution_priority(false);
    for (unsigned n = 0; n < kIrqCount; ++n) {
        if ((exceptions_.enabled_irqs() >> n & 1) && exceptions_.priority(kExcIrq0 + n) < running)
            return true;
    }
    return systick_.raises_exceptions() && exceptions_.priority(kExcSysTick) < running;
}

void Machine::check_sleep() {
    if (reported_sleep_ || sleep_can_end())
        return;
    reported_sleep_ = true;
    const std::uint32_t at = pc();
    const std::string where = loop_namer_ ? loop_namer_(at, cpu_.regs().ipsr)
                                          : fmt::format("at pc 0x{:08x}{}", at, describe(at));
    diagnostics_.report(scheduler_.now(),
                        fmt::format("core asleep for ever {}: no enabled interrupt, pending "
                                    "exception or SysTick exception can wake it",
                                    where),
                        Severity::Error);
}

RunResult Machine::step() {
    if (cpu_.sleeping() && !exceptions_.attention()) {
        const Picos due = scheduler_.next_due();
        if (due == kNever) {
            return finish(StopReason::Stuck,
                          fmt::format("stuck: asleep at pc 0x{:08x}{} with no event pending", pc(),
                                      describe(pc())));
        }
        RunResult slept = run({due, {}});
        if (slept.reason != StopReason::TimeReached) {
            return slept;
        }
    } else {
        // A limit one picosecond ahead ends the run after its first instruction or entry.
        RunResult one = run({scheduler_.now() + 1, {}});
        if (one.reason != StopReason::TimeReached) {
            return one;
        }
    }
    if (exceptions_.attention()) {
        if (const unsigned cycles = cpu_.take_pending_exception(); cycles != 0) {
            advance(cycles);
            if (cpu_.locked_up()) {
                return finish(StopReason::Lockup, cpu_.halt_message());
            }
        }
    }
    return finish(StopReason::TimeReached, "step");
}

void Machine::report_stuck_loop(std::uint32_t head) {
    if (reported_loop_ == head) {
        return;
    }
    reported_loop_ = head;
    const std::string where = loop_namer_ ? loop_namer_(head, cpu_.regs().ipsr)
                                          : fmt::format("at pc 0x{:08x}{}", head, describe(head));
    diagnostics_.report(scheduler_.now(), "core stuck " + where, Severity::Error);
}

// The loop just repeated a pass without effect: it will repeat it until the
// next event. Jump over whole passes to the last loop head at or before that event
// (or the run's end), so that the firmware sees the event at the same point of
// its loop as it would have without the jump.
std::optional<RunResult> Machine::fast_forward(const IdlePass& pass, Picos until) {
    const std::uint32_t head = cpu_.regs().r[15];
    const bool self_loop = head == cpu_.loop_branch();
    const Picos next_due = scheduler_.next_due();
    if (next_due == kNever && (self_loop || until == kNever)) {
        report_stuck_loop(head);
        return finish(StopReason::Stuck,
                      fmt::format("stuck: {} at pc 0x{:08x}{} with no event pending",
                                  self_loop ? "self-loop" : "idle loop", head, describe(head)));
    }
    if (self_loop && cpu_.regs().ipsr != 0) {
        report_stuck_loop(head);  // a handler's endless loop: events go on, the core never leaves
    }
    const Picos limit = std::min(next_due, until);
    const Picos now = scheduler_.now();
    const Picos span = pass.cycles * clock_.period();
    if (span == 0 || limit <= now) {
        return std::nullopt;
    }
    // Passes that end at the event exactly are skipped too: it fires at that loop head, the
    // first instruction boundary at its time, as it would have without the jump.
    const std::uint64_t n = (limit - now) / span;
    if (n == 0 || (observer_ != nullptr && !observer_->on_repeat(pass, n))) {
        return std::nullopt;
    }
    advance(n * pass.cycles);
    clock_.count_instructions(n * pass.instructions);
    if (pass.logged != 0) {
        log_.add_repeats(n * pass.logged);
    }
    ++ff_stats_.jumps;
    ff_stats_.skipped_cycles += n * pass.cycles;
    idle_.skipped(pass, n);
    return std::nullopt;
}

// ---- memory and registers ----------------------------------------------------

namespace {
[[noreturn]] void outside(std::uint32_t address, std::size_t size) {
    throw std::out_of_range(
        fmt::format("{} bytes at 0x{:08x} are not in flash or SRAM", size, address));
}
}  // namespace

void Machine::read_bytes(std::uint32_t address, std::span<std::uint8_t> out) const {
    if (!memory_.read(address, out.data(), static_cast<std::uint32_t>(out.size()))) {
        outside(address, out.size());
    }
}

void Machine::check_memory(std::uint32_t address, std::uint64_t size) const {
    if (size > 0xFFFFFFFFu || (!Memory::in_flash(address, static_cast<std::uint32_t>(size)) &&
                               !Memory::in_ram(address, static_cast<std::uint32_t>(size))))
        outside(address, size);
}

void Machine::write_bytes(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (!memory_.write(address, bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
        outside(address, bytes.size());
    }
    cpu_.note_effect();
}

std::optional<std::uint32_t> Machine::peek(std::uint32_t address, unsigned size) const {
    if (size != 1 && size != 2 && size != 4) {
        throw std::invalid_argument(fmt::format("cannot peek {} bytes: 1, 2 or 4", size));
    }
    std::uint32_t v = 0;
    if (memory_.read(address, &v, size)) {
        return v;
    }
    const BusAttachment* a = bus_.find(address);
    if (!a || address % size != 0) {
        return std::nullopt;
    }
    return a->device->peek(address - a->base, size);
}

std::string Machine::register_name(std::uint32_t address, unsigned size) const {
    const BusAttachment* a = bus_.find(address);
    return a ? a->device->register_name(address - a->base, size) : std::string();
}

RegisterPlace Machine::register_named(std::string_view block, std::string_view name) const {
    std::vector<std::string_view> blocks;
    for (const BusAttachment& a : bus_.attachments()) {
        if (a.device->registers().empty())
            continue;
        blocks.push_back(a.device->name());
        if (a.device->name() != block)
            continue;
        std::vector<std::string_view> names;
        for (const Register& r : a.device->registers()) {
            if (r.access == RegisterAccess::Pair)
                continue;
            if (r.name == name)
                return {a.base + r.offset, r.width};
            names.push_back(r.name);
        }
        throw std::invalid_argument(
            fmt::format("no register '{}' in {} (it has {})", name, block, fmt::join(names, ", ")));
    }
    throw std::invalid_argument(
        fmt::format("no register block '{}' (there are {})", block, fmt::join(blocks, ", ")));
}

std::uint32_t Machine::read32(std::uint32_t address) const {
    std::uint32_t v;
    read_bytes(address, {reinterpret_cast<std::uint8_t*>(&v), 4});
    return v;
}
std::uint16_t Machine::read16(std::uint32_t address) const {
    std::uint16_t v;
    read_bytes(address, {reinterpret_cast<std::uint8_t*>(&v), 2});
    return v;
}
std::uint8_t Machine::read8(std::uint32_t address) const {
    std::uint8_t v;
    read_bytes(address, {&v, 1});
    return v;
}
void Machine::write32(std::uint32_t address, std::uint32_t value) {
    write_bytes(address, {reinterpret_cast<const std::uint8_t*>(&value), 4});
}
void Machine::write16(std::uint32_t address, std::uint16_t value) {
    write_bytes(address, {reinterpret_cast<const std::uint8_t*>(&value), 2});
}
void Machine::write8(std::uint32_t address, std::uint8_t value) {
    write_bytes(address, {&value, 1});
}

bool Machine::write_device(std::uint32_t address, unsigned size, std::uint32_t value) {
    const BusAttachment* a = bus_.find(address);
    if (a == nullptr || (size != 1 && size != 2 && size != 4) || address % size != 0 ||
        address - a->base + size > a->size) {
        return false;
    }
    const bool taken = a->device->write(address - a->base, size, value);
    cpu_.note_effect();
    return taken;
}

void Machine::set_reg(unsigned n, std::uint32_t value) {
    CpuRegisters& R = cpu_.regs();
    if (n == 15) {
        R.r[15] = value & ~1u;
        R.thumb = value & 1;
    } else if (n == 13) {
        R.r[13] = value & ~3u;
    } else {
        R.r.at(n) = value;
    }
    cpu_.note_effect();
}

// ---- snapshots -----------------------------------------------------------------

MachineSnapshot Machine::save() const {
    MachineSnapshot s;
    s.parts.reserve(states_.size());
    for (const Stateful* p : states_) {
        s.parts.push_back(p->save_state());
    }
    return s;
}

void Machine::restore(const MachineSnapshot& snapshot) {
    if (snapshot.parts.size() != states_.size()) {
        throw std::invalid_argument("snapshot taken from a machine with other parts");
    }
    for (std::size_t i = 0; i < states_.size(); ++i) {
        states_[i]->restore_state(snapshot.parts[i]);
    }
    idle_.forget();
    periodic_.forget();
    reset_requested_ = false;
}

}  // namespace vboard
