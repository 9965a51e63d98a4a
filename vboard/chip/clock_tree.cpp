#include "chip/clock_tree.h"

namespace vboard {

ClockTree::ClockTree(Osc& osc, Ics& ics, Sim& sim) : osc_(osc), ics_(ics), sim_(sim) {
    osc.on_change([&ics] { ics.reference_changed(); });
    ics.on_change([this] { announce(); });
    sim.on_clock_change([this] { announce(); });
}

std::uint64_t ClockTree::core_hz() const {
    return ics_.output_hz() / (sim_.outdiv1() + 1);
}

std::uint64_t ClockTree::bus_hz() const {
    return core_hz() / (sim_.outdiv2() + 1);
}

std::uint64_t ClockTree::timer_hz() const {
    return ics_.output_hz() / (sim_.outdiv3() + 1);
}

void ClockTree::announce() const {
    core_clock_.notify(core_hz());
}

}  // namespace vboard
