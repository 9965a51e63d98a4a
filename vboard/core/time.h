#pragma once

#include <cstdint>

namespace vboard {

// Simulated time: picoseconds since reset, on the board's one global clock.
using Picos = std::uint64_t;

inline constexpr Picos kPicosPerSecond = 1'000'000'000'000ULL;
inline constexpr Picos kPicosPerMilli = 1'000'000'000ULL;
inline constexpr Picos kPicosPerMicro = 1'000'000ULL;
inline constexpr Picos kNever = ~Picos{0};

// The period of a clock of `hz` hertz, rounded to the nearest picosecond.
constexpr Picos period_of(std::uint64_t hz) {
    return (kPicosPerSecond + hz / 2) / hz;
}

// The time `duration` after `now`, kNever when that lies beyond the clock's range.
constexpr Picos deadline_after(Picos now, Picos duration) {
    return duration >= kNever - now ? kNever : now + duration;
}

}  // namespace vboard
