#include "pin_record.h"

#include <stdexcept>

#include <fmt/format.h>

namespace vboard {

PinRecord::PinRecord(Pins& pins) : pins_(pins), slot_(Pins::kCount, kNotRecorded) {}

unsigned PinRecord::pin_named(std::string_view name) const {
    for (unsigned k = 0; k < Pins::kCount; ++k) {
        if (pins_.pin(k).name() == name)
            return k;
    }
    throw std::invalid_argument(fmt::format("no pin '{}' (the pins are PTA0 to PTI7)", name));
}

void PinRecord::record(unsigned pin) {
    if (slot_.at(pin) != kNotRecorded)
        return;
    slot_[pin] = chosen_++;
    pins_.pin(pin).watch(*this);
}

std::vector<LineEdge> PinRecord::edges(unsigned pin) const {
    const unsigned slot = slot_.at(pin);
    return slot < state_.size() ? state_[slot] : std::vector<LineEdge>{};
}

void PinRecord::on_signal(const Signal& signal, bool level, Picos at) {
    const unsigned slot = slot_[static_cast<std::size_t>(&signal - &pins_.pin(0))];
    if (state_.size() <= slot)
        state_.resize(slot + 1);
    state_[slot].push_back({at, level});
}

void PinRecord::repeat(const std::any& earlier, const Period& period, std::uint64_t count) {
    const auto& then = state_in(earlier);
    for (std::size_t k = 0; k < state_.size(); ++k) {
        repeat_appended(state_[k], k < then.size() ? then[k].size() : 0, count,
                        [&](LineEdge& e, std::uint64_t j) { e.at += j * period.time; });
    }
}

}  // namespace vboard
