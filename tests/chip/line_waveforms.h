#pragma once

// Driving a line with a waveform and recording one, on a scheduler's time.

#include <cstdint>
#include <utility>
#include <vector>

#include "chip/signal.h"
#include "core/scheduler.h"
#include "core/time.h"

namespace vboard::test {

// Drives a signal through a list of (time, level) steps, each applied by a scheduler event.
class WaveformPlayer final {
  public:
    WaveformPlayer(Scheduler& scheduler, Signal& line)
        : line_(line), step_(scheduler, [this](Picos due) { apply(due); }) {}

    void play(std::vector<std::pair<Picos, bool>> steps) {
        steps_ = std::move(steps);
        next_ = 0;
        if (!steps_.empty())
            step_.schedule(steps_[0].first);
    }

  private:
    void apply(Picos due) {
        line_.set(steps_[next_].second, due);
        if (++next_ < steps_.size())
            step_.schedule(steps_[next_].first);
    }

    Signal& line_;
    Timer step_;
    std::vector<std::pair<Picos, bool>> steps_;
    std::size_t next_ = 0;
};

// The level steps of one frame sent at `bit_ps` from `start`: start bit, `bits` data bits LSB
// first (parity included), then `stop_level` for one bit and high afterwards.
inline std::vector<std::pair<Picos, bool>> frame_steps(Picos start, double bit_ps,
                                                       std::uint32_t data, unsigned bits = 8,
                                                       bool stop_level = true) {
    std::vector<std::pair<Picos, bool>> steps{{start, false}};
    auto at = [&](unsigned k) { return start + static_cast<Picos>(k * bit_ps + 0.5); };
    for (unsigned k = 0; k < bits; ++k)
        steps.emplace_back(at(k + 1), (data >> k) & 1);
    steps.emplace_back(at(bits + 1), stop_level);
    steps.emplace_back(at(bits + 2), true);
    return steps;
}

// Every change of a signal, with its time.
class LineRecorder final : public SignalWatcher {
  public:
    explicit LineRecorder(Signal& line) : initial_(line.level()) { line.watch(*this); }
    std::vector<std::pair<Picos, bool>> edges;

    void on_signal(const Signal&, bool level, Picos at) override { edges.emplace_back(at, level); }
    bool level_at(Picos t) const {
        bool level = initial_;
        for (const auto& [at, l] : edges) {
            if (at > t)
                break;
            level = l;
        }
        return level;
    }

  private:
    bool initial_;
};

}  // namespace vboard::test
