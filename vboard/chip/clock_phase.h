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
        std::uint64_t scaled, per_edge;
        if (!__builtin_mul_overflow(t - start, hz, &scaled) &&
            !__builtin_mul_overflow(kPicosPerSecond, divider, &per_edge))
            return scaled / per_edge;  // the same, without the wide division
        return static_cast<std::uint64_t>(Wide{t - start} * hz / per_edge_scale());
    }

    // The first picosecond at which edge n has happened (n >= 1).
    Picos time_of_edge(std::uint64_t n) const {
        if (hz == 0)
            return kNever;
        std::uint64_t narrow;
        if (!__builtin_mul_overflow(kPicosPerSecond, divider, &narrow) &&
            !__builtin_mul_overflow(n, narrow, &narrow))
            return start + narrow / hz + (narrow % hz != 0);  // the same, without the wide division
        Wide scaled = Wide{n} * per_edge_scale();
        return start + static_cast<Picos>((scaled + hz - 1) / hz);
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
};

}  // namespace vboard
