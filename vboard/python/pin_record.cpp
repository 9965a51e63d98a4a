#include "pin_record.h"

#include <stdexcept>

#include <fmt/format.h>

namespace vboard {

PinRecord::PinRecord(Pins& pins) : pins_(pins), recording_(Pins::kCount) {
    state_.resize(Pins::kCount);
}

unsigned PinRecord::pin_named(std::string_view name) const {
    for (unsigned k = 0; k < Pins::kCount; ++k) {
        if (pins_.pin(k).name() == name)
            return k;
    }
    throw std::invalid_argument(fmt::format("no pin '{}' (the pins are PTA0 to PTI7)", name));
}

void PinRecord::record(unsigned pin) {
    if (recording_.at(pin))
        return;
    recording_[pin] = true;
    pins_.pin(pin).watch(*this);
}

void PinRecord::on_signal(const Signal& signal, bool level, Picos at) {
    state_[static_cast<std::size_t>(&signal - &pins_.pin(0))].push_back({at, level});
}

void PinRecord::repeat(const std::any& earlier, const Period& period, std::uint64_t count) {
    const auto& then = state_in(earlier);
    for (std::size_t k = 0; k < state_.size(); ++k) {
        repeat_appended(state_[k], then[k].size(), count,
                        [&](LineEdge& e, std::uint64_t j) { e.at += j * period.time; });
    }
}

}  // namespace vboard
