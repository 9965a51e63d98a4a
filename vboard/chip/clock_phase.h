#pragma once

#include <cstdint>
#include <optional>

#include "core/time.h"

namespace vboard {

// A clock of hz / divider hertz that starts at `start`: its edges fall at
// start + k × divider / hz seconds, k = 1, 2, ... Counts and edge times are
// exact; an edge between two picoseconds counts from the later one. A clock of
// 0 Hz has no edges.
struct ClockPhase {
    Picos start = 0;
    std::uint64_t hz = 0;
    std::uint64_t divider = 1;

    // Edges at or before t (none before the start).
    std::uint64_t edges_until(Picos t) const {
        if (hz == 0 || t <= start)
            return 0;
        return static_cast<std::uint64_t>(divide(Wide{t - start} * hz, per_edge_scale()));
    }

    // The first picosecond at which edge n has happened (n >= 1).
    Picos time_of_edge(std::uint64_t n) const {
        if (hz == 0)
            return kNever;
        Wide scaled = Wide{n} * per_edge_scale();
        return start + static_cast<Picos>(divide(scaled + hz - 1, hz));
    }

    // The edges in `span` when the edges `span` later fall exactly `span` later (the span is a
    // whole number of edge periods); std::nullopt otherwise. A clock of 0 Hz has none in any.
    std::optional<std::uint64_t> edges_in(Picos span) const {
        if (hz == 0)
            return 0;
        const Wide scaled = Wide{span} * hz;
        if (scaled % per_edge_scale() != 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(scaled / per_edge_scale());
    }

    // Edge `n` moved `span` earlier, when that is whole edges (edges_in) and not before 0.
    std::optional<std::uint64_t> edge_before(std::uint64_t n, Picos span) const {
        const auto edges = edges_in(span);
        if (!edges || n < *edges)
            return std::nullopt;
        return n - *edges;
    }

    bool operator==(const ClockPhase&) const = default;

  private:
    __extension__ typedef unsigned __int128 Wide;
    Wide per_edge_scale() const { return Wide{kPicosPerSecond} * divider; }
    // x / d, on the path of every line sample and edge time: in 64 bits where both fit, and
    // where the host divides 128 bits by 64 in one instruction, with it when the quotient
    // fits in 64 bits; the general 128-bit division (a library call) only beyond. The same
    // quotient every way.
    static Wide divide(Wide x, Wide d) {
        if (d >> 64 == 0) {
            const auto high = static_cast<std::uint64_t>(x >> 64);
            const auto low = static_cast<std::uint64_t>(x);
            const auto divisor = static_cast<std::uint64_t>(d);
            if (high == 0)
                return low / divisor;
#if defined(__x86_64__)
            if (high < divisor) {
                std::uint64_t quotient, remainder;
                asm("divq %4"
                    : "=a"(quotient), "=d"(remainder)
                    : "a"(low), "d"(high), "rm"(divisor)
                    : "cc");
                return quotient;
            }
#endif
        }
        return x / d;
    }
};

}  // namespace vboard
