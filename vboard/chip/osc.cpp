#include "chip/osc.h"

namespace vboard {

namespace {

constexpr std::uint8_t kWritable =
    Osc::kOscen | Osc::kOscsten | Osc::kOscos | Osc::kRange | Osc::kHgo;
// The bits whose change restarts the oscillator.
constexpr std::uint8_t kOscillatorBits = Osc::kOscen | Osc::kOscos | Osc::kRange | Osc::kHgo;

}  // namespace

Osc::Osc(Scheduler& scheduler) : scheduler_(scheduler) {
    reset();
}

void Osc::reset() {
    startup_.cancel();
    state_ = OscState{};
}

std::optional<std::uint32_t> Osc::read(std::uint32_t offset, unsigned size) {
    return peek(offset, size);
}

std::optional<std::uint32_t> Osc::peek(std::uint32_t offset, unsigned size) const {
    if (offset + size > kSize)
        return std::nullopt;
    return state_.cr | (state_.running ? kOscinit : 0);
}

bool Osc::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (offset + size > kSize)
        return false;
    std::uint8_t cr = static_cast<std::uint8_t>(value) & kWritable;
    std::uint8_t old = state_.cr;
    state_.cr = cr;
    if (((old ^ cr) & kOscillatorBits) == 0)
        return true;
    state_.running = false;
    startup_.cancel();
    if ((cr & kOscen) && (cr & kOscos)) {
        startup_.schedule(scheduler_.now() + kStartupTime);
    }
    changed();
    return true;
}

bool Osc::read_is_repeatable(std::uint32_t, unsigned) const {
    return true;
}

void Osc::started() {
    state_.running = true;
    changed();
}

}  // namespace vboard
