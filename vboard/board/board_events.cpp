#include "board/board_events.h"

#include <algorithm>

namespace vboard {

std::string_view to_string(ClientVia via) {
    switch (via) {
        case ClientVia::Pty:
            return "pty";
        case ClientVia::Tcp:
            return "tcp";
        case ClientVia::Stdio:
            return "stdio";
        case ClientVia::Gdb:
            return "gdb";
        case ClientVia::Web:
            return "web";
    }
    return "?";
}

std::string_view to_string(ResetCause cause) {
    switch (cause) {
        case ResetCause::Start:
            return "start";
        case ResetCause::Stdio:
            return "stdio";
        case ResetCause::Signal:
            return "signal";
        case ResetCause::Dtr:
            return "dtr";
        case ResetCause::Gdb:
            return "gdb";
        case ResetCause::Web:
            return "web";
        case ResetCause::Python:
            return "python";
        case ResetCause::Watchdog:
            return "watchdog";
        case ResetCause::Software:
            return "software";
        case ResetCause::Pin:
            return "pin";
    }
    return "?";
}

std::string_view to_string(RunState state) {
    switch (state) {
        case RunState::Running:
            return "running";
        case RunState::Halted:
            return "halted";
        case RunState::Paused:
            return "paused";
        case RunState::Ended:
            return "ended";
    }
    return "?";
}

namespace {

// The events of the board's lines, which repeat with a period.
bool of_the_lines(const BoardEventKind& kind) {
    return std::holds_alternative<RxEvent>(kind) || std::holds_alternative<TxEvent>(kind) ||
           std::holds_alternative<PinEvent>(kind);
}

// Made by the board itself rather than told it from outside.
bool of_the_board(const BoardEventKind& kind) {
    return !std::holds_alternative<ClientEvent>(kind) && !std::holds_alternative<RunEvent>(kind) &&
           !std::holds_alternative<HelloEvent>(kind);
}

}  // namespace

void EventStream::subscribe(EventSink& sink) {
    if (std::ranges::find(sinks_, &sink) == sinks_.end())
        sinks_.push_back(&sink);
}

void EventStream::unsubscribe(EventSink& sink) {
    std::erase(sinks_, &sink);
}

void EventStream::publish(BoardEvent event) {
    if (of_the_lines(event.kind)) {
        if (kept_.size() < kKept)
            kept_.push_back(event);
        else
            kept_[state_.repeatable % kKept] = event;
        ++state_.repeatable;
    } else if (of_the_board(event.kind)) {
        ++state_.others;
    }
    deliver(event);
}

void EventStream::deliver(const BoardEvent& event) {
    if (after_restore_) {
        if (event.t < delivered_until_ || (event.t == delivered_until_ && at_latest_left_ != 0)) {
            if (event.t == delivered_until_)
                --at_latest_left_;
            for (EventSink* sink : sinks_) {
                if (sink->follows_restores())
                    sink->on_event(event);
            }
            return;
        }
        after_restore_ = false;
    }
    if (event.t == delivered_until_) {
        ++at_latest_;
    } else {
        delivered_until_ = event.t;
        at_latest_ = 1;
    }
    for (EventSink* sink : sinks_)
        sink->on_event(event);
}

// The counts go on: they tell periods apart, and no period reaches back over a restore.
void EventStream::restore_state(const std::any&) {
    after_restore_ = true;
    at_latest_left_ = at_latest_;
}

bool EventStream::repeats(const std::any& earlier, const Period&) const {
    const auto& then = std::any_cast<const EventStreamState&>(earlier);
    return then.others == state_.others && then.repeatable <= state_.repeatable &&
           state_.repeatable - then.repeatable <= kept_.size();
}

void EventStream::repeat(const std::any& earlier, const Period& period, std::uint64_t count) {
    const auto& then = std::any_cast<const EventStreamState&>(earlier);
    if (sinks_.empty())
        return;
    for (std::uint64_t j = 1; j <= count; ++j) {
        for (std::uint64_t n = then.repeatable; n < state_.repeatable; ++n) {
            BoardEvent event = kept_[n % kKept];
            event.t += j * period.time;
            if (auto* rx = std::get_if<RxEvent>(&event.kind))
                rx->start += j * period.time;
            deliver(event);
        }
    }
}

}  // namespace vboard
