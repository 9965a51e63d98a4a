#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "board/board_history.h"
#include "core/access_log.h"
#include "core/machine.h"
#include "profile/debug_info.h"

namespace vboard {

// What GDB may set: Z0 (kept by the board, flash is not patched), Z1 (the core's breakpoint
// comparators), Z2, Z3, Z4 (write, read and access watchpoints).
enum class GdbPoint : std::uint8_t { Software, Hardware, Write, Read, Access };

// Why the target stopped running (a slice of a continue, or a step).
struct TargetStop {
    enum class Why : std::uint8_t {
        Running,       // the slice ended; nothing stops the target
        Stepped,       // a step ended
        Breakpoint,    // PC at a Z0 or Z1 address
        Watchpoint,    // an access matched a watchpoint: `point` and `address`
        Caller,        // PC at one of the caller's stop addresses (not a debugger stop)
        Ended,         // the core stopped the run (exit, lockup, BKPT, stuck, a stop request)
        HistoryBegin,  // a reverse step or continue reached the oldest moment held
    };
    Why why = Why::Running;
    GdbPoint point = GdbPoint::Software;
    std::uint32_t address = 0;
    RunResult result;  // Ended: how the run ended
};

// The board as GDB's stub sees it: registers in GDB's numbering, memory, breakpoints and
// watchpoints, running and stepping (forward, and backward through the board's history), and
// the monitor commands. The board runs only from here while a debugger is attached, so
// simulated time stands still between calls. Every input the target gives the board (a write
// of memory or a register, a reset, a send) is an input of the history.
class GdbTarget final : AccessObserver {
  public:
    // The Cortex-M0+ has 4 breakpoint comparators and 2 watchpoint comparators. The board
    // allows as many watchpoints as GDB asks for, and reports a diagnostic when a session
    // sets more than the chip could.
    static constexpr std::size_t kHardwareBreakpoints = 4;
    static constexpr std::size_t kChipWatchpoints = 2;

    GdbTarget(Board& board, std::size_t history_budget);
    ~GdbTarget();
    GdbTarget(const GdbTarget&) = delete;
    GdbTarget& operator=(const GdbTarget&) = delete;

    std::uint32_t read_register(unsigned n) const;
    void write_register(unsigned n, std::uint32_t value);

    // The bytes that can be read from `address` on, up to `length`: fewer (or none) where the
    // range leaves the memory map. Register blocks are peeked: reading has no effect on them.
    std::string read_memory(std::uint32_t address, std::size_t length) const;
    // Flash and SRAM take the bytes as they are; a register block takes them as the core's
    // stores of the same width would write them. False, with nothing written, when a byte
    // lies outside the memory map or the block refuses.
    bool write_memory(std::uint32_t address, std::string_view bytes);

    // False when refused: a breakpoint outside flash and SRAM, a fifth hardware breakpoint,
    // a watchpoint of length 0 or beyond the end of the address space.
    bool insert(GdbPoint point, std::uint32_t address, std::uint32_t length);
    bool remove(GdbPoint point, std::uint32_t address, std::uint32_t length);
    void remove_all();

    // Runs up to `slice_end` (or `limits.until`, the earlier). `resumed`: the debugger has
    // just resumed the target at this PC, whose breakpoint is not hit again;
    // `first_of_call`: the caller has just been told about its stop address here.
    TargetStop run(const RunLimits& limits, Picos slice_end, bool resumed, bool first_of_call);
    // One step (Machine::step).
    TargetStop step();
    // Backward through the history: to where the step before this position began, or to the
    // last breakpoint or watchpoint hit before now (a watchpoint's where the accessing
    // instruction ended, as forward); HistoryBegin at the oldest moment held. The search
    // backwards asks `interrupted` between the spans it runs: when true, the board stays
    // where it was and run_back() gives std::nullopt.
    using Interrupted = std::function<bool()>;
    TargetStop step_back();
    std::optional<TargetStop> run_back(const Interrupted& interrupted = {});

    BoardHistory& history() { return history_; }

    // The output of a monitor command (`qRcmd`), or std::nullopt for an unknown one.
    std::optional<std::string> monitor(std::string_view command);

  private:
    struct Watchpoint {
        GdbPoint point;
        std::uint32_t address;
        std::uint32_t length;
        bool operator==(const Watchpoint&) const = default;
    };

    // A breakpoint or watchpoint hit found going backwards, and the access of a watchpoint's.
    struct Hit {
        Picos at = 0;
        TargetStop stop;
        AccessRecord access;
    };

    void on_access(const AccessRecord& record, std::uint64_t number) override;
    // The last hit of the breakpoints and watchpoints set, before `here` (a watchpoint's, at
    // or before it), found going back segment by segment between the history's snapshots;
    // the board is left where it was.
    std::optional<Hit> last_hit_before(Picos here, const Interrupted& interrupted, bool& stopped);
    std::optional<Hit> last_hit_in_segment(std::size_t segment, Picos end, Picos here);
    // Watchpoints do not see the history's replays (which then go at full speed).
    void watch_replays(bool on);
    std::string last_write(std::string_view args);
    // ", firmware/src/main.cpp:42": the source line of `pc` from the image's line table,
    // relative to the current directory when the file lies under it; "" where the image
    // has no line there (or no debug information).
    std::string source_line(std::uint32_t pc);
    std::string go_to(std::string_view args);
    std::string history_text() const;
    std::vector<std::uint32_t> stop_addresses(const RunLimits& limits) const;
    // The stop that a run or a step ended with, and the watchpoint that was hit.
    TargetStop classify(const RunResult& result, const RunLimits& limits, bool step);
    bool is_breakpoint(std::uint32_t pc) const;

    Board& board_;
    Machine& machine_;
    BoardHistory history_;
    std::set<std::uint32_t> software_;
    std::vector<std::uint32_t> hardware_;
    std::vector<Watchpoint> watchpoints_;
    std::optional<Watchpoint> hit_;
    AccessRecord hit_access_;
    // The image's DWARF, read at the first need of it: `debug_path_` is the image it was read
    // from, `debug_` empty when that has none.
    std::optional<std::string> debug_path_;
    std::optional<DebugInfo> debug_;
};

}  // namespace vboard
