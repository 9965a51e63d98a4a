#include "serve/session_loop.h"

#include <string.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "serve/poll_wait.h"
#include "serve/reset_signal.h"
#include "serve/stop_signals.h"

namespace vboard {

namespace {

// A slice of a run that nothing paces, so that signals and the client are looked at.
constexpr Picos kFreeSlice = 10 * kPicosPerMilli;

// The client's bytes the host may have waiting to go onto the line before no more are taken.
constexpr std::size_t kClientBacklog = TerminalPort::kInputBlock;
// How long a board held still waits before it looks at the signals again.
constexpr std::chrono::milliseconds kHeldWait{50};

bool run_goes_on(StopReason reason) {
    return reason == StopReason::TimeReached || reason == StopReason::Stuck ||
           reason == StopReason::Lockup;
}

void tell(const SessionParts& parts, const std::string& line) {
    if (parts.notice)
        parts.notice(line);
}

void give(Board& board, const SessionParts& parts, std::string what,
          std::function<void(Board&)> apply) {
    if (parts.input)
        parts.input(std::move(what), std::move(apply));
    else
        apply(board);
}

// The chip's reset a client asked for: an event of its cause, and a line for the user.
void reset_board(Board& board, const SessionParts& parts, ResetCause cause) {
    give(board, parts, fmt::format("reset ({})", to_string(cause)),
         [cause](Board& b) { b.reset(cause); });
    const std::string_view by = cause == ResetCause::Stdio    ? "Ctrl-A r"
                                : cause == ResetCause::Dtr    ? "the client's DTR"
                                : cause == ResetCause::Signal ? "SIGUSR1"
                                                              : to_string(cause);
    tell(parts, fmt::format("board reset by {}", by));
}

// The client's bytes and requests, in their order; false when it asked to quit.
bool take_activity(Board& board, const SessionParts& parts, const PortActivity& activity) {
    const Picos now = board.machine().now();
    const std::span<const std::uint8_t> bytes = activity.bytes;
    std::size_t sent = 0;
    const auto send_to = [&](std::size_t end) {
        if (end > sent)
            parts.bridge->send(bytes.subspan(sent, end - sent), now);
        sent = end;
    };
    for (const PortRequest& request : activity.requests) {
        send_to(request.after);
        switch (request.kind) {
            case PortRequest::Kind::Rate:
                try {
                    parts.bridge->set_rate(request.baud, now);
                    tell(parts, fmt::format("host rate {} bit/s", request.baud));
                } catch (const std::invalid_argument& e) {
                    tell(parts, fmt::format("rate {} bit/s refused: {}", request.baud, e.what()));
                }
                break;
            case PortRequest::Kind::Break:
                give(board, parts, "break on the line",
                     [width = request.width](Board& b) { b.line_faults().start_break(width); });
                break;
            case PortRequest::Kind::BreakOff:
                give(board, parts, "break on the line ends",
                     [](Board& b) { b.line_faults().end_break(); });
                break;
            case PortRequest::Kind::Reset:
                reset_board(board, parts, request.cause);
                break;
            case PortRequest::Kind::Status:
                if (parts.status)
                    tell(parts, parts.status());
                break;
            case PortRequest::Kind::Quit:
                return false;
        }
    }
    send_to(bytes.size());
    return true;
}

}  // namespace

RunResult run_session(Board& board, Picos until, const SliceRunner& run_slice,
                      const SessionParts& parts) {
    Machine& machine = board.machine();
    using Clock = RealtimePacer::Clock;
    if (parts.pacer)
        parts.pacer->start(machine.now(), Clock::now());
    std::optional<LineEntry> entry = parts.replay ? parts.replay->next() : std::nullopt;
    const bool sliced = parts.pacer || parts.port || parts.control || until == kNever;
    // The pacer of the last slice: another one, or the same after a hold, starts from there.
    RealtimePacer* paced_by = parts.pacer;
    bool held = false;

    RunResult result{StopReason::TimeReached, "time limit reached", machine.pc(), 0, machine.now()};
    // The client gets the last bytes before the run ends.
    const auto finish = [&](RunResult r) {
        if (parts.bridge)
            parts.bridge->deliver(machine.now());
        r.at = machine.now();
        return r;
    };
    const auto stopped = [&](std::string why) {
        return finish({StopReason::Stopped, std::move(why), machine.pc(), 0, machine.now()});
    };
    for (;;) {
        if (parts.stop_on_signals && StopSignals::received() != 0)
            return stopped(fmt::format("stopped by SIG{}", sigabbrev_np(StopSignals::received())));
        if (parts.reset_on_signal && ResetSignal::take())
            reset_board(board, parts, ResetCause::Signal);
        // The run stops at each entry's time, the first instruction boundary at or after it;
        // a live session recorded boundaries, so a replay gives its entries at the same times.
        for (; entry && entry->at <= machine.now(); entry = parts.replay->next()) {
            apply(board.host(), *entry);
            if (parts.replayed)
                parts.replayed(*entry);
        }
        if (machine.now() >= until)
            return finish(result);
        // Through the debugger's history the board runs as fast as it can; back at the present,
        // the pacing starts again from there.
        RealtimePacer* const pacer = parts.in_past && parts.in_past() ? nullptr
                                     : parts.control                  ? parts.control->pacer()
                                                                      : parts.pacer;
        if (parts.control && parts.control->holding()) {
            parts.control->wait(kHeldWait);
            held = true;
            continue;
        }
        if (pacer && (held || pacer != paced_by))
            pacer->start(machine.now(), Clock::now());
        paced_by = pacer;
        held = false;

        Picos slice_end = until;
        if (pacer)
            slice_end = std::min(slice_end, pacer->limit(machine.now(), Clock::now()));
        else if (parts.control)
            slice_end =
                std::min(slice_end, deadline_after(machine.now(), parts.control->free_slice()));
        else if (sliced)
            slice_end = std::min(slice_end, deadline_after(machine.now(), kFreeSlice));
        if (entry)
            slice_end = std::min(slice_end, entry->at);
        if (slice_end > machine.now()) {
            result = run_slice(slice_end);
            // A signal stops the board where it is (Machine::set_stop_flag): the loop's first
            // line says which.
            const bool signalled = parts.stop_on_signals && StopSignals::received() != 0;
            if (!run_goes_on(result.reason) && !(signalled && result.reason == StopReason::Stopped))
                return finish(result);
        }

        const auto wait =
            pacer ? pacer->ahead(machine.now(), Clock::now()) : std::chrono::nanoseconds(0);
        if (parts.port) {
            parts.bridge->deliver(machine.now());
            // The client's bytes are taken as the line drains: the rest waits with the client.
            parts.port->hold_input(board.host().queued_bytes() >= kClientBacklog);
            const PortActivity activity = parts.port->wait(wait);
            for (const ClientChange& c : activity.clients)
                board.events().publish(
                    {machine.now(), ClientEvent{parts.port->via(), c.connected, c.peer}});
            if (!take_activity(board, parts, activity))
                return stopped("quit from the terminal");
            if (activity.hung_up() && parts.exit_on_hangup)
                return stopped("the client hung up");
        } else if (parts.control) {
            parts.control->wait(wait);
        } else if (wait.count() > 0) {
            poll_wait({}, wait);
        }
        if (pacer) {
            if (auto line = pacer->check(machine.now(), Clock::now()); line && parts.notice)
                parts.notice(*line);
        }
    }
}

}  // namespace vboard
