/*
 * Keeps what each driver asks of a pin and derives the pin's level from it. Single changes are
 * stored and then resolved by priority into the pin's Signal. A run of edges skips resolve() and
 * goes to the Signal whole, if its driver leads.
 */
#include "chip/pins.h"

#include <string>
#include <vector>

namespace vboard {

namespace {

struct PinsSnapshot {
    std::array<PinDrive, Pins::kCount> drive;
    std::vector<std::any> signals;
};

}  // namespace

Pins::Pins(const Scheduler& scheduler) : scheduler_(scheduler) {
    signals_.reserve(kCount);
    for (unsigned i = 0; i < kCount; ++i) {
        std::string name = "PT";
        // Pin 13 is PTB5: 13 / 8 = 1 gives B and 13 % 8 = 5.
        name += static_cast<char>('A' + i / 8);
        name += static_cast<char>('0' + i % 8);
        signals_.emplace_back(std::move(name), false);
    }
}

void Pins::drive_function(unsigned index, std::optional<bool> level, Picos at) {
    drive_[index].function = level;
    resolve(index, at);
}

void Pins::drive_gpio(unsigned index, std::optional<bool> level, Picos at) {
    drive_[index].gpio = level;
    resolve(index, at);
}

void Pins::drive_external(unsigned index, std::optional<bool> level, Picos at) {
    drive_[index].external = level;
    resolve(index, at);
}

void Pins::set_pullup(unsigned index, bool on, Picos at) {
    drive_[index].pullup = on;
    resolve(index, at);
}

void Pins::drive(unsigned index, Driver driver, std::span<const LineEdge> edges) {
    if (edges.empty())
        return;
    PinDrive& d = drive_[index];
    // Stored even when another driver leads, so that resolve() finds the final level once that one
    // lets go.
    d.*driver = edges.back().level;
    // Another driver ahead of this one holds the pin as it is.
    const std::optional<bool>* leading = d.function ? &d.function : d.gpio ? &d.gpio : &d.external;
    // Compares addresses, not levels, because two drivers may ask for the same level. This driver
    // has a level by now, so the pull-up cannot be the one that decides.
    if (leading == &(d.*driver))
        signals_[index].set_edges(edges);
}

void Pins::reset() {
    for (unsigned i = 0; i < kCount; ++i) {
        std::optional<bool> external = drive_[i].external;
        drive_[i] = PinDrive{};
        drive_[i].external = external;
        resolve(i, scheduler_.now());
    }
}

void Pins::resolve(unsigned index, Picos at) {
    const PinDrive& d = drive_[index];
    // A driver that holds false still wins over those after it: a GPIO output at 0 beats the
    // pull-up. Only std::nullopt passes the choice on.
    bool level = d.function ? *d.function : d.gpio ? *d.gpio : d.external ? *d.external : d.pullup;
    signals_[index].set(level, at);
}

std::any Pins::save_state() const {
    PinsSnapshot snapshot{drive_, {}};
    for (const Signal& s : signals_)
        snapshot.signals.push_back(s.save_state());
    return snapshot;
}

void Pins::restore_state(const std::any& state) {
    const auto& snapshot = std::any_cast<const PinsSnapshot&>(state);
    // Nothing is resolved here: the signals bring their own saved state, and setting them would
    // count as a new change.
    drive_ = snapshot.drive;
    for (unsigned i = 0; i < kCount; ++i)
        signals_[i].restore_state(snapshot.signals[i]);
}

bool Pins::repeats(const std::any& earlier, const Period& period) const {
    const auto& snapshot = std::any_cast<const PinsSnapshot&>(earlier);
    if (drive_ != snapshot.drive)
        return false;
    for (unsigned i = 0; i < kCount; ++i) {
        if (!signals_[i].repeats(snapshot.signals[i], period))
            return false;
    }
    return true;
}

// The drivers need no step, as repeats() requires them to be unchanged.
void Pins::repeat(const std::any& earlier, const Period& period, std::uint64_t count) {
    const auto& snapshot = std::any_cast<const PinsSnapshot&>(earlier);
    for (unsigned i = 0; i < kCount; ++i)
        signals_[i].repeat(snapshot.signals[i], period, count);
}

}  // namespace vboard
