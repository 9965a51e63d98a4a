#pragma once

#include <any>
#include <string_view>
#include <vector>

#include "chip/pins.h"
#include "chip/signal.h"
#include "core/stateful.h"

namespace vboard {

// The edges of chosen pins, each from the time it was chosen: a part of the machine's snapshots
// (a restore takes back what came after) that follows the jump over repeating periods. Its state
// holds only the pins chosen, so that a board that records none pays nothing for it.
class PinRecord final : public SignalWatcher,
                        public StatefulAs<std::vector<std::vector<LineEdge>>> {
  public:
    explicit PinRecord(Pins& pins);

    // The pin of that name ("PTC0"); throws std::invalid_argument for another name.
    unsigned pin_named(std::string_view name) const;
    // Records the pin's edges from now on (nothing when it records them already).
    void record(unsigned pin);
    // Those recorded so far; none after a restore to before the pin was chosen.
    std::vector<LineEdge> edges(unsigned pin) const;

    void on_signal(const Signal& signal, bool level, Picos at) override;
    // It takes edges late, with their times.
    bool needs_each_edge(const Signal&) const override { return false; }
    bool follows_repeats() const override { return true; }
    // What it records only grows: a later period records its edges again, as much later.
    bool repeats(const std::any&, const Period&) const override { return true; }
    void repeat(const std::any& earlier, const Period& period, std::uint64_t count) override;

  private:
    static constexpr unsigned kNotRecorded = ~0u;

    Pins& pins_;
    // By pin: its place in the state, in the order the pins were chosen (wiring, not state).
    std::vector<unsigned> slot_;
    unsigned chosen_ = 0;
};

}  // namespace vboard
