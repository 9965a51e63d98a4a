#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "chip/signal.h"
#include "core/scheduler.h"
#include "core/stateful.h"
#include "core/time.h"

namespace vboard {

// The line from the host held low from `at` for `width`: a glitch (shorter than a bit) or a
// break (longer than a frame), whatever the host sends meanwhile.
struct LineHold {
    Picos at = 0;
    Picos width = 0;
};

// Random bit flips: time is cut into bit times of the host's rate from 0 on, and each is
// inverted with probability `rate` (a bit error rate), drawn from a generator seeded with
// `seed`: the same seed gives the same flips.
struct LineNoise {
    double rate = 0;
    std::uint64_t seed = 1;
};

// Where a hold begins (`start`) or ends.
struct LineHoldEdge {
    Picos at = 0;
    bool start = false;

    bool operator==(const LineHoldEdge&) const = default;
};

struct LineFaultsState {
    bool host_level = true;           // what the host drives
    unsigned holding = 0;             // holds in force
    std::vector<LineHoldEdge> edges;  // of every hold given, in time order
    std::size_t next_edge = 0;        // the first of `edges` still to come
    bool open_break = false;          // a hold whose end waits for end_break()
    bool inverted = false;            // a noise flip in force
    std::uint64_t noise_slot = 0;     // the bit time of the next (or present) flip
    std::uint64_t flips = 0;          // noise flips so far
    std::mt19937_64 random;

    bool operator==(const LineFaultsState&) const = default;
};

// What happens to the host's transmit line on its way to the board: it carries the host's
// level, except while a hold keeps it low or noise inverts it. Without faults it passes the
// host's edges through at their times.
class LineFaults final : public SignalWatcher, public StatefulAs<LineFaultsState> {
  public:
    LineFaults(Scheduler& scheduler, Signal& from_host, Signal& to_board);

    // Holds from now on, beside those given before (a hold that began before now begins now).
    // Holds are part of the state: a restore takes back those given after the snapshot.
    void hold(const std::vector<LineHold>& holds);
    // A break a client sends while the board runs, from now on: for `width`, or with kNever
    // until end_break() (a second one while it lasts changes nothing).
    void start_break(Picos width);
    void end_break();
    // Before the board runs. `bit_ps`: the host's bit time, the noise's unit.
    void add_noise(const LineNoise& noise, double bit_ps);

    std::uint64_t flips() const { return state_.flips; }

    void on_signal(const Signal& signal, bool level, Picos at) override;
    // Without a hold or a flip in force, the host's edges are the board's.
    void on_edges(const Signal& signal, std::span<const LineEdge> edges) override;
    // It passes the host's edges on to `to_board`; its own edges are events of its own.
    bool needs_each_edge(const Signal&) const override { return to_board_.needs_each_edge(); }
    bool follows_repeats() const override { return true; }
    // What it does next waits for the host's edges and its own events: it repeats when
    // unchanged.
    bool repeats(const std::any& earlier, const Period&) const override {
        return unchanged_since(earlier);
    }

  private:
    void drive(Picos at);
    void hold_edge(Picos due);
    void flip_start(Picos due);
    void flip_end(Picos due);
    void schedule_next_flip(std::uint64_t after_slot);
    Picos slot_time(std::uint64_t slot) const;

    Scheduler& scheduler_;
    Signal& to_board_;
    double flip_probability_ = 0;
    double bit_ps_ = 0;
    Timer hold_edge_{scheduler_, [this](Picos due) { hold_edge(due); }};
    Timer flip_start_{scheduler_, [this](Picos due) { flip_start(due); }};
    Timer flip_end_{scheduler_, [this](Picos due) { flip_end(due); }};
};

}  // namespace vboard
