// firmware_report: figures of the firmware image, measured on the virtual board and read from
// the ELF. Run by hand (after `make release`: build/bin/firmware_report), never by the tests.
//
//     firmware_report [build/firmware/autobaud.elf]
//
// 1. Flash and RAM use, from the image's sections and segments.
// 2. The stack's high-water mark over a run with echo and heartbeat: the stack below the stack
//    pointer is filled with a pattern when main is entered (the start-up code clears it before
//    that), and the lowest byte that no longer holds it is the deepest the stack went.
// 3. The cycles from a received byte's RDRF to the echo's write of UART_D, over the same run,
//    and how they split by call stack (the same run again, recorded in those windows).
// 4. Simulated seconds per wall-clock second of a 60-second run.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "board/board.h"
#include "chip/clock_phase.h"
#include "core/memory.h"
#include "elf/elf_image.h"
#include "profile/debug_info.h"
#include "profile/execution_recorder.h"

namespace vboard {
namespace {

constexpr std::uint8_t kStackPattern = 0xA5;
constexpr Picos kFirstCharacterAt = 10 * kPicosPerMilli;
constexpr double kHostBaud = 115200;

void print_memory_use(const ElfImage& image) {
    std::uint32_t flash = 0;
    std::uint32_t ram = 0;
    for (const ElfSegment& s : image.segments()) {
        const auto file_size = static_cast<std::uint32_t>(s.bytes.size());
        if (Memory::in_flash(s.address, file_size))
            flash += file_size;
        if (Memory::in_ram(s.virtual_address, s.mem_size))
            ram += s.mem_size;
    }
    fmt::print("flash: {} of {} bytes; RAM: {} of {} bytes\n", flash, kFlashSize, ram, kRamSize);
    for (const ElfSection& s : image.sections()) {
        if ((s.flags & kShfAlloc) != 0 && s.size != 0)
            fmt::print("  {:<14} 0x{:08x} {:>6} bytes\n", s.name, s.address, s.size);
    }
}

const ElfSection& stack_section(const ElfImage& image) {
    for (const ElfSection& s : image.sections()) {
        if (s.name == "STACK")
            return s;
    }
    throw std::runtime_error("the image has no STACK section");
}

// The times at which UART2's receiver starts a frame: each falling edge of its line while it
// is not receiving one already.
class FrameStarts final : public SignalWatcher {
  public:
    FrameStarts(Signal& line, Board& board) : board_(board) { line.watch(*this); }
    void on_signal(const Signal&, bool level, Picos at) override {
        if (!level)
            falls_.push_back(at);
    }

    // When the receiver sets RDRF for each frame that starts at or after `from`: at RT10 of
    // the stop bit, 9 x 16 + 9 ticks of the RT clock (bus clock / SBR) after the falling edge.
    std::vector<Picos> rdrf_times(Picos from) const {
        std::vector<Picos> times;
        Picos busy_until = from;
        for (Picos fall : falls_) {
            if (fall < busy_until)
                continue;
            const ClockPhase rt{fall, board_.clocks().bus_hz(), board_.uart2().sbr()};
            busy_until = rt.time_of_edge(16 * 9 + 9);
            times.push_back(busy_until);
        }
        return times;
    }

  private:
    Board& board_;
    std::vector<Picos> falls_;
};

// The stream the stack and the echo are measured over, queued at main: the first character,
// then two seconds of bytes 40 us apart, every byte value over and over, with the heartbeat
// printing in between.
constexpr Picos kStream = 2 * kPicosPerSecond;
constexpr Picos kStreamEnd = kFirstCharacterAt + kStream + kPicosPerSecond;

void queue_stream(Board& board) {
    const Picos now = board.machine().now();
    board.host().wait(kFirstCharacterAt - now);
    board.host().send("0");
    board.host().wait(20 * kPicosPerMilli);
    std::vector<std::uint8_t> all(256);
    for (unsigned v = 0; v < 256; ++v)
        all[v] = static_cast<std::uint8_t>(v);
    const double byte_ps = 10 * 1e12 / kHostBaud + 40 * kPicosPerMicro;
    const auto rounds = static_cast<unsigned>(kStream / (256 * byte_ps));
    for (unsigned k = 0; k < rounds; ++k)
        board.host().send(all, 40 * kPicosPerMicro);
}

// Where the cycles of each echo go: the steps of the core from the one RDRF is set in to the
// echo's write of UART_D (an echo window), handed to a recorder of their call stacks; the rest
// of the run is not recorded. Time is the core's cycles from main on, at its one rate then.
class EchoWindows final : public ExecutionObserver {
  public:
    EchoWindows(Board& board, const DebugInfo& debug, std::vector<std::pair<Picos, Picos>> windows)
        : machine_(board.machine()),
          recorder_(machine_, FunctionMap(*machine_.image(), &debug)),
          windows_(std::move(windows)),
          now_(machine_.now()),
          period_(machine_.clock().period()) {
        machine_.set_execution_observer(this);  // in front of the recorder
    }
    ~EchoWindows() { machine_.set_execution_observer(nullptr); }
    EchoWindows(const EchoWindows&) = delete;
    EchoWindows& operator=(const EchoWindows&) = delete;

    const CallTree& calls() const { return recorder_.calls(); }

    void on_step(const CoreStep& step) override {
        if (inside(step.cycles))
            recorder_.on_step(step);
        now_ += step.cycles * period_;
    }
    void on_idle(CoreIdle why, std::uint64_t cycles) override {
        if (inside(cycles))
            recorder_.on_idle(why, cycles);
        now_ += cycles * period_;
    }
    bool on_repeat(const IdlePass& pass, std::uint64_t n) override {
        if (inside(n * pass.cycles))
            return false;  // run them: they are recorded one by one
        now_ += n * pass.cycles * period_;
        return true;
    }

  private:
    // Whether the cycles from now on overlap a window.
    bool inside(std::uint64_t cycles) {
        const Picos end = now_ + cycles * period_;
        while (next_ < windows_.size() && windows_[next_].second <= now_)
            ++next_;
        return next_ < windows_.size() && windows_[next_].first < end;
    }

    Machine& machine_;
    ExecutionRecorder recorder_;
    std::vector<std::pair<Picos, Picos>> windows_;  // [RDRF set, the echo's write), in order
    std::size_t next_ = 0;
    Picos now_;
    Picos period_;
};

// The echo latency split by call stack: the mean cycles per echo of each stack over `windows`,
// the instruction RDRF is set in counted whole.
void print_echo_split(const std::string& path, std::string_view which,
                      const std::vector<std::pair<Picos, Picos>>& windows) {
    Board board({kHostBaud, 0});
    board.load(path);
    if (board.run_to("main", kPicosPerSecond).reason != StopReason::Address)
        throw std::runtime_error("main is never reached");
    queue_stream(board);
    const DebugInfo debug = DebugInfo::read(path);
    EchoWindows echo(board, debug, windows);
    board.run_until(kStreamEnd);
    const CallTree& calls = echo.calls();
    fmt::print("echo split by call stack over {} ({} bytes), cycles per byte:\n", which,
               windows.size());
    const auto n = static_cast<double>(windows.size());
    for (std::uint32_t node = 1; node < calls.nodes.size(); ++node) {
        if (calls.nodes[node].cycles == 0)
            continue;
        std::string stack;
        for (std::uint32_t frame : calls.stack_of(node))
            stack += (stack.empty() ? "" : ";") + calls.frame_names[frame];
        fmt::print("  {:<40} {:6.2f}\n", stack, static_cast<double>(calls.nodes[node].cycles) / n);
    }
    fmt::print("  {:<40} {:6.2f}\n", "total", static_cast<double>(calls.total_cycles()) / n);
}

void print_stack_and_echo(const std::string& path) {
    Board board({kHostBaud, 0});
    board.load(path);
    FrameStarts frames(board.uart_rx(2), board);
    const RunResult to_main = board.run_to("main", kPicosPerSecond);
    if (to_main.reason != StopReason::Address)
        throw std::runtime_error("main is never reached: " + to_main.message);

    const ElfSection stack =
        stack_section(ElfImage::read_file(path, kMemoryBytes));  // a copy: the image goes
    const std::uint32_t top = stack.address + stack.size;
    const std::uint32_t sp = board.machine().reg(13);
    const std::vector<std::uint8_t> fill(sp - stack.address, kStackPattern);
    board.machine().write_bytes(stack.address, fill);

    queue_stream(board);
    board.run_until(kStreamEnd);

    std::uint32_t lowest = top;
    for (std::uint32_t a = stack.address; a < sp; ++a) {
        if (board.machine().read8(a) != kStackPattern) {
            lowest = a;
            break;
        }
    }
    fmt::print("stack: {} of {} bytes at the deepest ({} in use when main is entered)\n",
               top - lowest, stack.size, top - sp);

    // Echo writes of UART_D: those that follow the handler's read of UART_D. The first one is
    // the byte the receiver made of the first character, which waited for the interrupt.
    // Frames count from UART_Init's write that turns receiver and transmitter on together at
    // the detected rate (the receiver is on from PWT_Init on, at its reset rate).
    constexpr std::uint8_t kRxTxOn = uart_bits::kC2Re | uart_bits::kC2Te;
    std::vector<AccessRecord> echo_writes;
    Picos uart_started = 0;
    bool after_data_read = false;
    const std::uint32_t uart2 = board.chip().site_of(board.uart2()).base;
    for (const AccessRecord& r : board.machine().access_log().records()) {
        if (r.address == uart2 + uart_reg::kC2 && r.write && (r.value & kRxTxOn) == kRxTxOn &&
            uart_started == 0)
            uart_started = r.at;
        if (r.address == uart2 + uart_reg::kD) {
            if (r.write && after_data_read)
                echo_writes.push_back(r);
            after_data_read = !r.write;
        } else if (r.address != uart2 + uart_reg::kS1 && r.address >= uart2 &&
                   r.address < uart2 + uart_reg::kSize) {
            after_data_read = false;
        }
    }
    const std::vector<Picos> rdrf = frames.rdrf_times(uart_started);
    if (echo_writes.size() != rdrf.size() + 1)
        throw std::runtime_error(fmt::format("{} bytes received after UART_Init, {} echoed",
                                             rdrf.size(), echo_writes.size() - 1));
    std::vector<double> cycles;
    const double ps_per_cycle = 1e12 / static_cast<double>(board.clocks().core_hz());
    for (std::size_t i = 0; i < rdrf.size(); ++i)
        cycles.push_back(static_cast<double>(echo_writes[i + 1].at - rdrf[i]) / ps_per_cycle);
    // The split of the echoes as long as the median one (the handler found the transmitter
    // free), and of all of them (some wait for main's byte to leave it).
    std::vector<std::pair<Picos, Picos>> median_windows, all_windows;
    const std::vector<double> by_length = [&] {
        std::vector<double> sorted = cycles;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }();
    const double median = by_length[by_length.size() / 2];
    for (std::size_t i = 0; i < rdrf.size(); ++i) {
        all_windows.emplace_back(rdrf[i], echo_writes[i + 1].at);
        if (std::round(cycles[i]) == std::round(median))
            median_windows.push_back(all_windows.back());
    }
    std::sort(cycles.begin(), cycles.end());
    fmt::print(
        "echo: RDRF to the echo's write of UART_D over {} bytes: {:.0f} cycles at least, "
        "median {:.0f}, at most {:.0f} (core {} MHz)\n",
        cycles.size(), cycles.front(), cycles[cycles.size() / 2], cycles.back(),
        board.clocks().core_hz() / 1'000'000);
    print_echo_split(path, "the echoes of the median length", median_windows);
    print_echo_split(path, "all echoes", all_windows);
    if (!board.diagnostics().empty()) {
        fmt::print("  diagnostics of the run:\n");
        for (const Diagnostic& d : board.diagnostics().all())
            fmt::print("  {:.6f} s: {}\n", static_cast<double>(d.at) / kPicosPerSecond, d.text);
    }
}

// The wall-clock time of `seconds` of simulated time from reset, with `burst` bytes from the
// host every 100 ms after the first character.
double wall_seconds(const std::string& path, unsigned seconds, unsigned burst) {
    Board board({kHostBaud, 0});
    board.load(path);
    board.host().wait(kFirstCharacterAt);
    board.host().send("0");
    const std::vector<std::uint8_t> bytes(burst, 'x');
    const auto burst_ps = static_cast<Picos>(burst * 10 * 1e12 / kHostBaud);
    for (unsigned k = 0; burst != 0 && k < seconds * 10; ++k) {
        board.host().wait(100 * kPicosPerMilli - burst_ps);
        board.host().send(bytes);
    }
    const auto start = std::chrono::steady_clock::now();
    board.run_until(static_cast<Picos>(seconds) * kPicosPerSecond);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Simulated seconds per wall-clock second, the best of three runs.
void print_speed(const std::string& path, unsigned seconds, unsigned burst) {
    double best = wall_seconds(path, seconds, burst);
    for (int k = 0; k < 2; ++k)
        best = std::min(best, wall_seconds(path, seconds, burst));
    fmt::print("speed: {} s simulated in {:.3f} s wall, {:.0f} simulated s per wall s ({})\n",
               seconds, best, seconds / best,
               burst == 0 ? "heartbeat only"
                          : fmt::format("heartbeat and {} echoed bytes every 100 ms", burst));
}

}  // namespace
}  // namespace vboard

int main(int argc, char** argv) {
    if (argc > 2) {
        fmt::print(stderr, "usage: firmware_report [FIRMWARE.elf]\n");
        return 2;
    }
    const std::string path = argc == 2 ? argv[1] : VBOARD_FIRMWARE_DIR "/autobaud.elf";
    try {
        fmt::print("image: {}\n", path);
        vboard::print_memory_use(vboard::ElfImage::read_file(path, vboard::kMemoryBytes));
        vboard::print_stack_and_echo(path);
        vboard::print_speed(path, 60, 0);
        vboard::print_speed(path, 60, 10);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        fmt::print(stderr, "firmware_report: {}\n", e.what());
        return 1;
    }
    return 0;
}
