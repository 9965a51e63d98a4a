#pragma once

#include <array>
#include <span>

#include "chip/signal.h"
#include "core/scheduler.h"
#include "core/stateful.h"
#include "core/time.h"

namespace vboard {

// A frame on its way onto a line, part of its transmitter's state (so snapshots hold it).
struct LineFrame {
    static constexpr unsigned kMaxEdges = 16;
    std::array<LineEdge, kMaxEdges> edges{};
    unsigned count = 0;      // edges of the frame
    unsigned next = 0;       // the first one not yet on the line
    bool each_edge = false;  // a watcher needs each edge at its time: an event per edge

    bool operator==(const LineFrame&) const = default;

    // Over a period that repeats (Stateful::repeats): the same frame, each edge's time unchanged
    // or moved by the period, none on its way.
    bool repeats(const LineFrame& earlier, const Period& period) const {
        if (next != count || count != earlier.count || next != earlier.next ||
            each_edge != earlier.each_edge)
            return false;
        for (unsigned k = 0; k < kMaxEdges; ++k) {
            if (edges[k].level != earlier.edges[k].level ||
                !time_repeats(edges[k].at, earlier.edges[k].at, period))
                return false;
        }
        return true;
    }
    void repeat(const LineFrame& earlier, std::uint64_t periods) {
        for (unsigned k = 0; k < kMaxEdges; ++k)
            repeat_time(edges[k].at, earlier.edges[k].at, periods);
    }
};

// A transmitter's hold on its line: it hands over a whole frame's edges at once. While nothing
// that watches the line, or a line that follows it, needs an edge at its own time
// (Signal::needs_each_edge), the edges wait here and reach the line when time has caught up
// with them: before any event due at or after them fires and before any access to a register
// block (DeferredWork), with their own times, all those due at once (Signal::set_edges). Otherwise,
// and from the moment a watcher comes to need them, each edge is an event of its own at its time,
// as a transmitter that changed the line bit by bit would have it. What watchers see is the same
// either way.
class FrameDriver final : public DeferredWork {
  public:
    // `frame`: kept in the transmitter's state.
    FrameDriver(Scheduler& scheduler, Signal& line, LineFrame& frame);
    ~FrameDriver();
    FrameDriver(const FrameDriver&) = delete;
    FrameDriver& operator=(const FrameDriver&) = delete;

    // Puts a frame on the line: its edges in time order (at most LineFrame::kMaxEdges), none
    // before now or before the last edge of the frame before. An edge due now reaches the line
    // at once.
    void send(std::span<const LineEdge> edges);
    // Forgets the edges not yet due (the transmitter's reset).
    void drop();

    void settle(Picos until) override;
    void review() override;

  private:
    bool pending() const { return frame_.next < frame_.count; }
    void edge_due(Picos due);

    Scheduler& scheduler_;
    Signal& line_;
    LineFrame& frame_;
    Timer edge_{scheduler_, [this](Picos due) { edge_due(due); }};
};

}  // namespace vboard
