#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "board/board.h"

namespace vboard {

// One input from outside the board (a client's bytes, a change of the host's rate, a reset,
// a debugger's write), at the moment it was given: `apply` gives it again.
struct HistoryInput {
    Picos at = 0;
    std::string what;  // one line: "gdb: register 0 = 0x00000005"
    std::function<void(Board&)> apply;
};

// What the history holds (monitor history).
struct HistoryExtent {
    Picos from = 0;  // the oldest moment it can go back to
    std::uint64_t from_instructions = 0;
    Picos present = 0;  // the latest moment the board reached live
    std::size_t snapshots = 0;
    std::size_t inputs = 0;
    std::size_t bytes = 0;  // snapshots and inputs, as held
    std::size_t budget = 0;
};

// The board's past, for going back to any moment of it: a ring of whole-board snapshots taken
// as the board runs (after kWorkInterval of running it, or kLongestInterval of simulated
// time), and every input from outside with its moment. Going back
// to a moment restores the latest snapshot at or before it and runs the board forward to it,
// giving it the logged inputs at their moments; the board is deterministic, so it is then as it
// was. The ring keeps what fits in the budget: the oldest snapshots (and the inputs before the
// oldest one left) are dropped first.
//
// The board is "live" at the present, the latest moment it reached; anywhere before, it is in
// the past, and a run forward goes along the same history (next_stop() and arrived() give it
// the inputs) until the present, then live again. An input given in the past (a debugger's
// write there) makes a new history from that moment: what was after it is dropped.
//
// The board's outputs are not the history's business, but each consumer that must not see
// the past twice keeps its own mark: the line bridge holds the client while the board is in
// the past and delivers only bytes it has not delivered; the event stream delivers nothing
// up to what it delivered before a restore.
//
//     BoardHistory history(board, 64 << 20);
//     ... board.run_until(t); history.arrived(time_it_took); ...
//     history.input("reset", [](Board& b) { b.reset(); });
//     history.go_to(t / 2);            // the board as it was then
//     history.go_to(history.present());
class BoardHistory {
  public:
    static constexpr std::size_t kDefaultBudget = std::size_t{64} << 20;
    // A snapshot after this much of the host's time spent running the board (so that going
    // back to any moment replays about as long at most), or this much simulated time; but
    // never before the board ran kCostRatio times as long as the last snapshot took to take,
    // so that snapshots cost the run a twentieth of its time at most.
    static constexpr std::chrono::milliseconds kWorkInterval{10};
    static constexpr Picos kLongestInterval = 10 * kPicosPerSecond;
    static constexpr int kCostRatio = 20;

    // The history begins with the first run, or with the first input or travel before it
    // (the board's parts are all there by then).
    BoardHistory(Board& board, std::size_t budget);
    BoardHistory(const BoardHistory&) = delete;
    BoardHistory& operator=(const BoardHistory&) = delete;

    Board& board() { return board_; }
    // The first snapshot, when none is taken yet (every other call takes it too).
    void begin();

    // An input from outside, applied now and logged. note() logs one just applied by the
    // caller (the line bridge applies its own). In the past, the history after now is dropped
    // first: the board goes on live from here.
    void input(std::string what, std::function<void(Board&)> apply);
    void note(std::string what, std::function<void(Board&)> apply);
    // The history begins again now (a change it cannot go back over: the flash rewritten).
    void restart();

    bool in_past() const { return board_.machine().now() < present_; }
    Picos present() const { return present_; }
    Picos oldest() const { return snapshots_.empty() ? present_ : snapshots_.front().at; }
    HistoryExtent extent() const;

    // Where a run forward must stop: in the past, the next logged input's moment or the present;
    // live, kNever.
    Picos next_stop() const;
    // The host's time as the history measures runs: a coarse clock (to a few milliseconds),
    // cheap enough to read around every slice of a run; its errors even out over many.
    static std::chrono::nanoseconds host_time();
    // After each run or step, with the host's time the run took (by default the time since the
    // last call): in the past the inputs due are given (at the present, the board is put back
    // exactly as it was live); live, the present moves here and a snapshot is taken when one
    // is due.
    void arrived(std::optional<std::chrono::nanoseconds> ran = std::nullopt);

    // One step of the core (Machine::step), then arrived(); through the past a step that would
    // pass over an input's moment or the present ends there.
    RunResult step();

    // The board at moment `t` (an instruction boundary: where a run or a step ended), clamped to
    // what is held; false when `t` is before the oldest snapshot (the board is then there).
    bool go_to(Picos t);
    // The board just after instruction `n` (counted from power-on) retired, at the latest at the
    // present; false when it lies outside what is held (the board is then at the nearer end).
    bool go_to_instruction(std::uint64_t n);
    // The board where the step before the present position began (Machine::step: one
    // instruction, or an exception's entry, or a sleep to the next event); false at the oldest
    // moment held.
    bool step_back();

    // For a search backwards (a reverse continue), span by span from the latest: how many
    // snapshots lie before `t` (numbered from 0, the oldest), the moment of each; segment(i)
    // puts the board at snapshot i, and replay_to() runs it forward giving the inputs at their
    // moments, through `run`, which may stop early (at a breakpoint: it is called again from
    // there).
    std::size_t snapshots_before(Picos t) const;
    Picos snapshot_time(std::size_t i) const { return snapshots_[i].at; }
    void segment(std::size_t i);
    using Runner = std::function<RunResult(Picos until)>;
    // False when the run could go no further (the core halted for good before `goal`).
    bool replay_to(Picos goal, const Runner& run);

  private:
    struct Snapshot {
        Picos at = 0;
        std::uint64_t instructions = 0;
        std::uint64_t inputs = 0;  // inputs given before it was taken (an input's number)
        MachineSnapshot state;
        std::size_t bytes = 0;
    };

    void log(std::string what, std::function<void(Board&)> apply);
    void take_snapshot();
    void keep_to_budget();
    // Leaving the present for the past: the present is kept whole, to come back to it exactly.
    void keep_present();
    void drop_future();
    // The latest snapshot at or before `t` (the first one when none is).
    std::size_t snapshot_at_or_before(Picos t) const;
    void restore(std::size_t i);
    void give_due_inputs();
    bool run_plain_to(Picos goal);
    // One step (Machine::step) that ends at the next input's moment or the present if it would
    // pass it, with the inputs due given; step_once() is false when the board did not move.
    RunResult step_within();
    bool step_once();
    bool run_to_instruction(std::uint64_t n);
    const HistoryInput* next_input() const;

    Board& board_;
    std::size_t budget_;
    std::deque<Snapshot> snapshots_;
    std::deque<HistoryInput> inputs_;
    std::uint64_t first_input_ = 0;  // the number of inputs_.front()
    std::uint64_t next_input_ = 0;   // the number of the next input to give (all, when live)
    std::size_t bytes_ = 0;
    Picos present_ = 0;
    std::chrono::nanoseconds ran_{};            // running the board since the last snapshot
    std::chrono::nanoseconds snapshot_cost_{};  // the last one's
    std::chrono::nanoseconds last_arrival_ = host_time();
    bool away_ = false;  // in the past, or travelling: the present is the last snapshot
};

}  // namespace vboard
