#include "serve/gdb_target.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "cli/duration.h"
#include "core/bus.h"
#include "core/memory.h"
#include "serve/target_description.h"

namespace vboard {

namespace {

bool holds_code(std::uint32_t address) {
    return Memory::in_flash(address, 2) || Memory::in_ram(address, 2);
}

bool in_memory(std::uint32_t address, std::uint32_t size) {
    return Memory::in_flash(address, size) || Memory::in_ram(address, size);
}

// The bytes of flash or SRAM from `address` on, in the memory that holds it: 0 elsewhere.
std::uint32_t memory_run(std::uint32_t address) {
    if (Memory::in_flash(address, 1))
        return kFlashBase + kFlashSize - address;
    if (Memory::in_ram(address, 1))
        return kRamBase + kRamSize - address;
    return 0;
}

bool in_register_space(std::uint32_t address) {
    return (address >= kPeripheralBase && address < kPeripheralEnd) ||
           (address >= kPrivateBase && address < kPrivateEnd);
}

// The widest naturally aligned access of at most `left` bytes at `address`: 4, 2 or 1.
unsigned access_width(std::uint32_t address, std::size_t left) {
    if (address % 4 == 0 && left >= 4)
        return 4;
    if (address % 2 == 0 && left >= 2)
        return 2;
    return 1;
}

bool overlaps(std::uint32_t a, std::uint32_t a_size, std::uint32_t b, std::uint32_t b_size) {
    return a < b + b_size && b < a + a_size;
}

// "0.012345678901s": seconds to the picosecond.
std::string seconds_text(Picos t) {
    return fmt::format("{}.{:012}s", t / kPicosPerSecond, t % kPicosPerSecond);
}

constexpr std::string_view kWatchName = "debugger watchpoint";

}  // namespace

GdbTarget::GdbTarget(Board& board, std::size_t history_budget)
    : board_(board), machine_(board.machine()), history_(board, history_budget) {}

GdbTarget::~GdbTarget() {
    remove_all();
}

// ---- registers -----------------------------------------------------------------

std::uint32_t GdbTarget::read_register(unsigned n) const {
    const CpuRegisters& R = machine_.cpu().regs();
    switch (n) {
        case kGdbXpsr:
            return R.xpsr();
        case kGdbMsp:
            return R.msp();
        case kGdbPsp:
            return R.psp();
        case kGdbPrimask:
            return R.primask ? 1 : 0;
        case kGdbControl:
            return R.control();
        default:
            return R.r.at(n);
    }
}

namespace {

// A register write of GDB's numbering, into the machine.
void write_gdb_register(Machine& machine, unsigned n, std::uint32_t value) {
    CpuRegisters& R = machine.cpu().regs();
    switch (n) {
        case kGdbSp:
            R.r[13] = value & ~3u;
            break;
        case kGdbPc:  // GDB writes the address; the T bit stays as it is
            R.r[15] = value & ~1u;
            break;
        case kGdbXpsr:  // the flags and T; the exception number is the core's own state
            R.n = value >> 31 & 1;
            R.z = value >> 30 & 1;
            R.c = value >> 29 & 1;
            R.v = value >> 28 & 1;
            R.thumb = value >> 24 & 1;
            break;
        case kGdbMsp:
            (R.uses_process_stack() ? R.other_sp : R.r[13]) = value & ~3u;
            break;
        case kGdbPsp:
            (R.uses_process_stack() ? R.r[13] : R.other_sp) = value & ~3u;
            break;
        case kGdbPrimask:
            R.primask = value & 1;
            break;
        case kGdbControl: {  // SPSEL; switching it in Thread mode switches the SP in use
            const bool before = R.uses_process_stack();
            R.spsel = value >> 1 & 1;
            if (R.uses_process_stack() != before)
                std::swap(R.r[13], R.other_sp);
            break;
        }
        default:
            R.r.at(n) = value;
            break;
    }
    machine.cpu().note_effect();
}

}  // namespace

void GdbTarget::write_register(unsigned n, std::uint32_t value) {
    write_gdb_register(machine_, n, value);
    history_.note(fmt::format("gdb: register {} = 0x{:08x}", n, value),
                  [n, value](Board& b) { write_gdb_register(b.machine(), n, value); });
}

// ---- memory --------------------------------------------------------------------

std::string GdbTarget::read_memory(std::uint32_t address, std::size_t length) const {
    std::string out;
    while (out.size() < length) {
        const std::uint64_t at64 = std::uint64_t{address} + out.size();
        if (at64 > 0xFFFFFFFF)
            break;
        const auto at = static_cast<std::uint32_t>(at64);
        const std::size_t left = length - out.size();
        if (const std::uint32_t run = memory_run(at); run != 0) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(run, left));
            const std::size_t old = out.size();
            out.resize(old + n);
            machine_.memory().read(at, out.data() + old, n);
            continue;
        }
        // A register block may refuse a width: the widest it takes, down to bytes.
        std::optional<std::uint32_t> value;
        unsigned width = access_width(at, left);
        for (; width != 0 && !(value = machine_.peek(at, width)); width /= 2) {
        }
        if (!value)
            break;
        for (unsigned k = 0; k < width; ++k)
            out.push_back(static_cast<char>(*value >> (8 * k)));
    }
    return out;
}

namespace {

// A debugger's write into the machine (GdbTarget::write_memory), of a range already checked to
// lie within the address space.
bool write_target_memory(Machine& machine, std::uint32_t address, std::string_view bytes) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    if (in_memory(address, size)) {
        machine.write_bytes(address,
                            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        return true;
    }
    if (!in_register_space(address) || !in_register_space(address + size - 1))
        return false;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        const unsigned width = access_width(at, bytes.size() - i);
        std::uint32_t value = 0;
        for (unsigned k = 0; k < width; ++k)
            value |= std::uint32_t{static_cast<std::uint8_t>(bytes[i + k])} << (8 * k);
        if (!machine.write_device(at, width, value))
            return false;
        i += width;
    }
    return true;
}

}  // namespace

bool GdbTarget::write_memory(std::uint32_t address, std::string_view bytes) {
    if (bytes.empty())
        return true;
    if (std::uint64_t{address} + bytes.size() > 0x100000000ull)
        return false;
    const bool written = write_target_memory(machine_, address, bytes);
    // Flash is not in the board's snapshots: the history cannot go back over a change of it.
    if (Memory::in_flash(address, 1)) {
        history_.restart();
        return written;
    }
    history_.note(fmt::format("gdb: {} bytes at 0x{:08x}", bytes.size(), address),
                  [address, data = std::string(bytes)](Board& b) {
                      write_target_memory(b.machine(), address, data);
                  });
    return written;
}

// ---- breakpoints and watchpoints ---------------------------------------------------

bool GdbTarget::insert(GdbPoint point, std::uint32_t address, std::uint32_t length) {
    switch (point) {
        case GdbPoint::Software:
            if (!holds_code(address))
                return false;
            software_.insert(address);
            return true;
        case GdbPoint::Hardware:
            if (!holds_code(address))
                return false;
            if (std::ranges::find(hardware_, address) != hardware_.end())
                return true;
            if (hardware_.size() == kHardwareBreakpoints)
                return false;
            hardware_.push_back(address);
            return true;
        default:
            break;
    }
    if (length == 0 || std::uint64_t{address} + length > 0x100000000ull)
        return false;
    if (watchpoints_.empty())
        machine_.access_log().add_observer(*this);
    watchpoints_.push_back({point, address, length});
    if (watchpoints_.size() == kChipWatchpoints + 1) {
        machine_.diagnostics().report(
            machine_.now(),
            fmt::format("debugger: {} watchpoints set; the Cortex-M0+ has {} comparators and "
                        "refuses more",
                        watchpoints_.size(), kChipWatchpoints));
    }
    // RAM accesses reach the access log (and so this observer) only where a watch is.
    if (overlaps(address, length, kRamBase, kRamSize))
        machine_.access_log().watch(address, length, std::string(kWatchName));
    return true;
}

bool GdbTarget::remove(GdbPoint point, std::uint32_t address, std::uint32_t length) {
    switch (point) {
        case GdbPoint::Software:
            return software_.erase(address) != 0;
        case GdbPoint::Hardware:
            return std::erase(hardware_, address) != 0;
        default:
            break;
    }
    const auto it = std::ranges::find(watchpoints_, Watchpoint{point, address, length});
    if (it == watchpoints_.end())
        return false;
    watchpoints_.erase(it);
    if (overlaps(address, length, kRamBase, kRamSize))
        machine_.access_log().unwatch(address, length);
    if (watchpoints_.empty())
        machine_.access_log().remove_observer(*this);
    return true;
}

void GdbTarget::remove_all() {
    software_.clear();
    hardware_.clear();
    while (!watchpoints_.empty()) {
        const Watchpoint w = watchpoints_.back();
        remove(w.point, w.address, w.length);
    }
}

void GdbTarget::on_access(const AccessRecord& record, std::uint64_t) {
    if (hit_)
        return;
    for (const Watchpoint& w : watchpoints_) {
        const bool kind =
            w.point == GdbPoint::Access || (w.point == GdbPoint::Write) == record.write;
        if (kind && overlaps(record.address, record.size, w.address, w.length)) {
            hit_ = w;
            hit_access_ = record;
            machine_.request_stop(fmt::format("watchpoint at 0x{:08x}", w.address));
            return;
        }
    }
}

bool GdbTarget::is_breakpoint(std::uint32_t pc) const {
    return software_.contains(pc) || std::ranges::find(hardware_, pc) != hardware_.end();
}

std::vector<std::uint32_t> GdbTarget::stop_addresses(const RunLimits& limits) const {
    std::vector<std::uint32_t> stops = limits.stop_at;
    stops.insert(stops.end(), software_.begin(), software_.end());
    stops.insert(stops.end(), hardware_.begin(), hardware_.end());
    return stops;
}

// ---- running -----------------------------------------------------------------------

TargetStop GdbTarget::classify(const RunResult& result, const RunLimits& limits, bool step) {
    TargetStop stop;
    stop.result = result;
    const std::uint32_t pc = machine_.pc();
    switch (result.reason) {
        case StopReason::Address:
            if (std::ranges::find(limits.stop_at, pc) != limits.stop_at.end()) {
                stop.why = TargetStop::Why::Caller;
            } else {
                stop.why = TargetStop::Why::Breakpoint;
                stop.point = software_.contains(pc) ? GdbPoint::Software : GdbPoint::Hardware;
            }
            return stop;
        case StopReason::Stopped:
            if (hit_) {
                stop.why = TargetStop::Why::Watchpoint;
                stop.point = hit_->point;
                stop.address = hit_->address;
                hit_.reset();
                return stop;
            }
            stop.why = TargetStop::Why::Ended;
            return stop;
        case StopReason::TimeReached:
            stop.why = step ? TargetStop::Why::Stepped : TargetStop::Why::Running;
            return stop;
        case StopReason::Stuck:
            // Only a step meets it (a run with a limit lets the peripherals idle on): the
            // core sleeps with nothing to wake it, and stays where it is.
            stop.why = step ? TargetStop::Why::Stepped : TargetStop::Why::Ended;
            return stop;
        default:
            stop.why = TargetStop::Why::Ended;
            return stop;
    }
}

TargetStop GdbTarget::run(const RunLimits& limits, Picos slice_end, bool resumed,
                          bool first_of_call) {
    const std::uint32_t pc = machine_.pc();
    if (!first_of_call && std::ranges::find(limits.stop_at, pc) != limits.stop_at.end()) {
        TargetStop stop;
        stop.why = TargetStop::Why::Caller;
        stop.result = {StopReason::Address, fmt::format("reached 0x{:08x}", pc), pc, 0,
                       machine_.now()};
        return stop;
    }
    if (!resumed && is_breakpoint(pc)) {
        TargetStop stop;
        stop.why = TargetStop::Why::Breakpoint;
        stop.point = software_.contains(pc) ? GdbPoint::Software : GdbPoint::Hardware;
        return stop;
    }
    hit_.reset();
    history_.begin();
    // Through the past, the run stops at each input's moment and at the present.
    const std::chrono::nanoseconds start = BoardHistory::host_time();
    const RunResult result = board_.run(
        {std::min({limits.until, slice_end, history_.next_stop()}), stop_addresses(limits)});
    history_.arrived(BoardHistory::host_time() - start);
    return classify(result, limits, false);
}

TargetStop GdbTarget::step() {
    hit_.reset();
    history_.begin();
    const RunResult result = history_.step();
    return classify(result, {}, true);
}

// ---- backwards -----------------------------------------------------------------------

void GdbTarget::watch_replays(bool on) {
    if (watchpoints_.empty())
        return;
    if (on)
        machine_.access_log().add_observer(*this);
    else
        machine_.access_log().remove_observer(*this);
}

TargetStop GdbTarget::step_back() {
    watch_replays(false);
    const bool stepped = history_.step_back();
    watch_replays(true);
    TargetStop stop;
    stop.why = stepped ? TargetStop::Why::Stepped : TargetStop::Why::HistoryBegin;
    stop.result = {StopReason::TimeReached, "step", machine_.pc(), 0, machine_.now()};
    return stop;
}

std::optional<GdbTarget::Hit> GdbTarget::last_hit_in_segment(std::size_t segment, Picos end,
                                                             Picos here) {
    watch_replays(false);
    history_.segment(segment);
    watch_replays(true);
    std::optional<Hit> last;
    const auto note = [&](const TargetStop& stop) {
        const Picos now = machine_.now();
        if ((stop.why == TargetStop::Why::Breakpoint && now < here) ||
            (stop.why == TargetStop::Why::Watchpoint && now <= here))
            last = Hit{now, stop, hit_access_};
    };
    // A run does not stop at its first instruction: a breakpoint there is looked at here.
    if (is_breakpoint(machine_.pc())) {
        TargetStop stop;
        stop.why = TargetStop::Why::Breakpoint;
        stop.point = software_.contains(machine_.pc()) ? GdbPoint::Software : GdbPoint::Hardware;
        note(stop);
    }
    history_.replay_to(end, [&](Picos until) {
        hit_.reset();
        const RunResult result = board_.run({until, stop_addresses({})});
        note(classify(result, {}, false));
        return result;
    });
    return last;
}

std::optional<GdbTarget::Hit> GdbTarget::last_hit_before(Picos here, const Interrupted& interrupted,
                                                         bool& stopped) {
    std::optional<Hit> last;
    stopped = false;
    if (software_.empty() && hardware_.empty() && watchpoints_.empty())
        return last;  // nothing to hit: back to the start
    const std::size_t before = history_.snapshots_before(here);
    for (std::size_t k = before; k-- > 0 && !last;) {
        if (interrupted && interrupted()) {
            stopped = true;
            break;
        }
        const Picos end = k + 1 < before ? history_.snapshot_time(k + 1) : here;
        last = last_hit_in_segment(k, end, here);
    }
    return last;
}

std::optional<TargetStop> GdbTarget::run_back(const Interrupted& interrupted) {
    const Picos here = machine_.now();
    bool stopped = false;
    const std::optional<Hit> last = last_hit_before(here, interrupted, stopped);
    watch_replays(false);
    history_.go_to(stopped ? here : last ? last->at : history_.oldest());
    watch_replays(true);
    if (stopped)
        return std::nullopt;
    if (last)
        return last->stop;
    TargetStop stop;
    stop.why = TargetStop::Why::HistoryBegin;
    return stop;
}

// ---- monitor commands --------------------------------------------------------------

namespace {

std::string mib_text(std::size_t bytes) {
    return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1 << 20));
}

// "0x1ffff00c", "536866828", "negative_pulse", "&negative_pulse": an address, with the
// symbol's size for a name.
struct Place {
    std::uint32_t address = 0;
    std::uint32_t size = 1;
};
std::optional<Place> parse_place(const Machine& machine, std::string_view text) {
    if (text.starts_with('&'))
        text.remove_prefix(1);
    std::uint32_t value = 0;
    const int base = text.starts_with("0x") || text.starts_with("0X") ? 16 : 10;
    const std::string_view digits = base == 16 ? text.substr(2) : text;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size())
        return Place{value, 1};
    if (!machine.image())
        return std::nullopt;
    const auto symbol = machine.image()->symbol(text);
    if (!symbol)
        return std::nullopt;
    return Place{symbol->address, std::max<std::uint32_t>(symbol->size, 1)};
}

}  // namespace

std::string GdbTarget::history_text() const {
    const HistoryExtent e = history_.extent();
    const Picos now = machine_.now();
    return fmt::format(
        "history from {} (instruction {}) to {}, the present{}\n"
        "{} snapshots, {} inputs from outside; {} of {}\n",
        seconds_text(e.from), e.from_instructions, seconds_text(e.present),
        now < e.present ? fmt::format("; the board is at {}, in the past", seconds_text(now)) : "",
        e.snapshots, e.inputs, mib_text(e.bytes), mib_text(e.budget));
}

std::string GdbTarget::go_to(std::string_view args) {
    constexpr std::string_view instruction = "instruction ";
    watch_replays(false);
    bool inside = false;
    if (args.starts_with(instruction)) {
        std::uint64_t n = 0;
        const std::string_view digits = args.substr(instruction.size());
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
            watch_replays(true);
            return fmt::format("goto: bad instruction count '{}'\n", digits);
        }
        inside = history_.go_to_instruction(n);
    } else if (const auto t = parse_duration(args)) {
        inside = history_.go_to(*t);
    } else {
        watch_replays(true);
        return fmt::format("goto: '{}' is neither a time (2.5ms) nor 'instruction N'\n", args);
    }
    watch_replays(true);
    return fmt::format("{}at {}, instruction {}, pc 0x{:08x}{}\n",
                       inside ? "" : "outside the history held: ", seconds_text(machine_.now()),
                       machine_.clock().instructions(), machine_.pc(),
                       machine_.describe(machine_.pc()));
}

std::string GdbTarget::last_write(std::string_view args) {
    const auto space = args.find(' ');
    const std::optional<Place> place = parse_place(machine_, args.substr(0, space));
    if (!place)
        return fmt::format("last-write: '{}' is neither an address nor a symbol\n",
                           args.substr(0, space));
    std::uint32_t size = place->size;
    if (space != std::string_view::npos) {
        const std::string_view text = args.substr(space + 1);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || size == 0)
            return fmt::format("last-write: bad size '{}'\n", text);
    }
    if (std::uint64_t{place->address} + size > 0x100000000ull)
        return std::string("last-write: the range leaves the address space\n");

    // The search is a reverse continue with one write watchpoint and no breakpoints.
    const std::set<std::uint32_t> software = std::exchange(software_, {});
    const std::vector<std::uint32_t> hardware = std::exchange(hardware_, {});
    const std::vector<Watchpoint> watchpoints = watchpoints_;
    remove_all();
    insert(GdbPoint::Write, place->address, size);
    const Picos here = machine_.now();
    bool stopped = false;
    std::optional<Hit> last = last_hit_before(here, {}, stopped);
    remove_all();
    history_.go_to(here);
    software_ = software;
    hardware_ = hardware;
    for (const Watchpoint& w : watchpoints)
        insert(w.point, w.address, w.length);

    const std::string reg = machine_.register_name(place->address, 1);
    const std::string what = fmt::format(
        "0x{:08x}{}, {} bytes,", place->address,
        reg.empty() ? machine_.describe(place->address) : fmt::format(" ({})", reg), size);
    AccessRecord access;
    if (last) {
        access = last->access;
    } else {
        // Before the history: the register-access log, while it records.
        const auto& records = machine_.access_log().records();
        const auto found =
            std::ranges::find_if(records.rbegin(), records.rend(), [&](const auto& r) {
                return r.write && r.at < here && overlaps(r.address, r.size, place->address, size);
            });
        if (found == records.rend())
            return fmt::format("no write to {} since {}, the oldest moment held\n", what,
                               seconds_text(history_.oldest()));
        access = *found;
    }
    return fmt::format(
        "last write to {} before now: 0x{:x} ({} bytes at 0x{:08x}) by pc 0x{:08x}{}{} at {} "
        "(cycle {})\n",
        what, access.value, access.size, access.address, access.pc, machine_.describe(access.pc),
        source_line(access.pc), seconds_text(access.at), access.cycle);
}

std::string GdbTarget::source_line(std::uint32_t pc) {
    if (debug_path_ != board_.image_path()) {
        debug_path_ = board_.image_path();
        debug_.reset();
        try {
            if (!debug_path_->empty())
                debug_ = DebugInfo::read(*debug_path_);
        } catch (const ImageError&) {
            // A stripped image: functions only, from its symbols.
        }
    }
    const LineRange* line = debug_ ? debug_->line_at(pc) : nullptr;
    if (line == nullptr)
        return {};
    const std::filesystem::path file(debug_->files()[line->file]);
    std::error_code error;
    const std::filesystem::path relative =
        file.lexically_relative(std::filesystem::current_path(error));
    const bool under = !error && !relative.empty() && *relative.begin() != "..";
    return fmt::format(", {}:{}", (under ? relative : file).string(), line->line);
}

std::optional<std::string> GdbTarget::monitor(std::string_view command) {
    const auto word_end = command.find(' ');
    const std::string_view word = command.substr(0, word_end);
    const std::string_view rest =
        word_end == std::string_view::npos ? std::string_view{} : command.substr(word_end + 1);
    if (word == "reset" && rest.empty()) {
        history_.input("gdb: reset", [](Board& b) { b.reset(ResetCause::Gdb); });
        return fmt::format("chip reset: pc 0x{:08x}, sp 0x{:08x}\n", machine_.pc(),
                           machine_.reg(13));
    }
    if (word == "time" && rest.empty()) {
        const Picos now = machine_.now();
        return fmt::format("time {} ({} ps), cycle {}, instructions {}, core clock {} Hz\n",
                           seconds_text(now), now, machine_.clock().cycles(),
                           machine_.clock().instructions(), machine_.core_hz());
    }
    if (word == "send" && word_end != std::string_view::npos) {
        history_.input(fmt::format("gdb: send {}", rest),
                       [text = std::string(rest)](Board& b) { b.host().send(text); });
        return fmt::format("host terminal: {} bytes queued at {}\n", rest.size(),
                           seconds_text(machine_.now()));
    }
    if (word == "diagnostics" && rest.empty()) {
        const auto& all = machine_.diagnostics().all();
        if (all.empty())
            return std::string("no diagnostics\n");
        std::string out;
        for (const Diagnostic& d : all)
            out += fmt::format("at {}: {}\n", seconds_text(d.at), d.text);
        return out;
    }
    if (word == "history" && rest.empty())
        return history_text();
    if (word == "goto" && !rest.empty())
        return go_to(rest);
    if (word == "last-write" && !rest.empty())
        return last_write(rest);
    if (word == "help" && rest.empty()) {
        return std::string(
            "monitor reset             the chip's reset (time and RAM stay)\n"
            "monitor time              simulated time, core cycles and instructions\n"
            "monitor send TEXT         the host terminal sends TEXT on UART2's line\n"
            "monitor diagnostics       what the board reported so far\n"
            "monitor history           what the history holds: from, to, snapshots, memory\n"
            "monitor goto TIME         the whole board at that moment (2.5ms, 1s...)\n"
            "monitor goto instruction N  the whole board just after instruction N\n"
            "monitor last-write ADDR [SIZE]  the last write before now to ADDR (a number,\n"
            "                          NAME or &NAME), SIZE bytes (the symbol's size, or 1)\n");
    }
    return std::nullopt;
}

}  // namespace vboard
