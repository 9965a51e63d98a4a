#include "board/line_faults.h"

#include <algorithm>
#include <cmath>

namespace vboard {

LineFaults::LineFaults(Scheduler& scheduler, Signal& from_host, Signal& to_board)
    : scheduler_(scheduler), to_board_(to_board) {
    state_.host_level = from_host.level();
    from_host.watch(*this);
}

void LineFaults::hold(const std::vector<LineHold>& holds) {
    std::vector<LineHoldEdge>& edges = state_.edges;
    for (const LineHold& h : holds) {
        edges.push_back({h.at, true});
        edges.push_back({deadline_after(h.at, h.width), false});
    }
    // The edges still to come in time order; at equal times a hold that starts goes before one
    // that ends: the line stays low without a pulse of no width between them.
    std::stable_sort(edges.begin() + static_cast<std::ptrdiff_t>(state_.next_edge), edges.end(),
                     [](const LineHoldEdge& a, const LineHoldEdge& b) {
                         return a.at != b.at ? a.at < b.at : a.start && !b.start;
                     });
    if (state_.next_edge < edges.size() && edges[state_.next_edge].at != kNever)
        hold_edge_.schedule(std::max(edges[state_.next_edge].at, scheduler_.now()));
}

void LineFaults::start_break(Picos width) {
    if (state_.open_break)
        return;
    state_.open_break = width == kNever;
    hold({{scheduler_.now(), width}});
}

void LineFaults::end_break() {
    if (!state_.open_break)
        return;
    state_.open_break = false;
    std::vector<LineHoldEdge>& edges = state_.edges;
    const auto open =
        std::find_if(edges.begin() + static_cast<std::ptrdiff_t>(state_.next_edge), edges.end(),
                     [](const LineHoldEdge& e) { return e.at == kNever && !e.start; });
    open->at = scheduler_.now();
    hold({});  // in its place among the edges to come
}

void LineFaults::add_noise(const LineNoise& noise, double bit_ps) {
    flip_probability_ = std::clamp(noise.rate, 0.0, 1.0);
    bit_ps_ = bit_ps;
    state_.random.seed(noise.seed);
    if (flip_probability_ > 0)
        schedule_next_flip(0);
}

Picos LineFaults::slot_time(std::uint64_t slot) const {
    const double t = std::round(static_cast<double>(slot) * bit_ps_);
    return t >= static_cast<double>(kNever) ? kNever : static_cast<Picos>(t);
}

// The bit times between flips are geometric: the next flipped one is `after_slot` plus
// floor(log(u) / log(1 - p)) for a uniform u in (0, 1].
void LineFaults::schedule_next_flip(std::uint64_t after_slot) {
    std::uint64_t skip = 0;
    if (flip_probability_ < 1) {
        const double u = static_cast<double>((state_.random() >> 11) + 1) * 0x1p-53;
        const double k = std::floor(std::log(u) / std::log1p(-flip_probability_));
        if (!(k < 0x1p62))
            return;  // beyond any run
        skip = static_cast<std::uint64_t>(k);
    }
    state_.noise_slot = after_slot + skip;
    const Picos at = slot_time(state_.noise_slot);
    if (at != kNever)
        flip_start_.schedule(std::max(at, scheduler_.now()));
}

void LineFaults::drive(Picos at) {
    to_board_.set(state_.holding == 0 && (state_.host_level != state_.inverted), at);
}

void LineFaults::on_signal(const Signal&, bool level, Picos at) {
    state_.host_level = level;
    drive(at);
}

void LineFaults::on_edges(const Signal& signal, std::span<const LineEdge> edges) {
    if (state_.holding != 0 || state_.inverted) {
        SignalWatcher::on_edges(signal, edges);
        return;
    }
    state_.host_level = edges.back().level;
    to_board_.set_edges(edges);
}

void LineFaults::hold_edge(Picos due) {
    LineFaultsState& s = state_;
    while (s.next_edge < s.edges.size() && s.edges[s.next_edge].at <= due) {
        if (s.edges[s.next_edge].start)
            ++s.holding;
        else
            --s.holding;
        ++s.next_edge;
    }
    drive(due);
    if (s.next_edge < s.edges.size() && s.edges[s.next_edge].at != kNever)
        hold_edge_.schedule(s.edges[s.next_edge].at);
}

void LineFaults::flip_start(Picos due) {
    state_.inverted = true;
    ++state_.flips;
    drive(due);
    flip_end_.schedule(slot_time(state_.noise_slot + 1));
}

void LineFaults::flip_end(Picos due) {
    state_.inverted = false;
    drive(due);
    schedule_next_flip(state_.noise_slot + 1);
}

}  // namespace vboard
