#include "chip/frame_driver.h"

#include <algorithm>
#include <cassert>

namespace vboard {

FrameDriver::FrameDriver(Scheduler& scheduler, Signal& line, LineFrame& frame)
    : scheduler_(scheduler), line_(line), frame_(frame) {
    scheduler_.defer(*this);
}

FrameDriver::~FrameDriver() {
    scheduler_.withdraw(*this);
}

void FrameDriver::send(std::span<const LineEdge> edges) {
    assert(edges.size() <= LineFrame::kMaxEdges);
    settle(scheduler_.now());
    assert(!pending());
    std::ranges::copy(edges, frame_.edges.begin());
    frame_.count = static_cast<unsigned>(edges.size());
    frame_.next = 0;
    frame_.each_edge = false;
    settle(scheduler_.now());
    review();
}

void FrameDriver::drop() {
    settle(scheduler_.now());
    frame_ = LineFrame{};
    edge_.cancel();
}

// The edges due go onto the line together. A watcher does not send on the line it watches, so
// they stay as they are while the line takes them.
void FrameDriver::settle(Picos until) {
    const unsigned first = frame_.next;
    unsigned end = first;
    while (end < frame_.count && frame_.edges[end].at <= until)
        ++end;
    if (end != first) {
        frame_.next = end;
        line_.set_edges(std::span(frame_.edges).subspan(first, end - first));
    }
    if (pending())
        scheduler_.deferred_due_at(frame_.edges[frame_.next].at);
}

// Every edge due by now is on the line already (an event's time is settled before it fires,
// a register access before it happens), so a watcher that needs them from now on gets each of
// the rest at its time.
void FrameDriver::review() {
    if (pending() && !frame_.each_edge && line_.needs_each_edge()) {
        frame_.each_edge = true;
        edge_.schedule(frame_.edges[frame_.next].at);
    }
}

void FrameDriver::edge_due(Picos due) {
    settle(due);
    if (pending())
        edge_.schedule(frame_.edges[frame_.next].at);
}

}  // namespace vboard
