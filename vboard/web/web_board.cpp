#include "web/web_board.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "board/event_json.h"
#include "web/register_view.h"

namespace vboard {

namespace {

using json = nlohmann::json;

// How often the browsers get what happened.
constexpr std::chrono::milliseconds kFlushEvery{40};
// Unpaced slices: from 10 ms of simulated time, grown while one takes less than kQuickSlice of
// wall time, shrunk when one takes more than kSlowSlice.
constexpr Picos kFirstFreeSlice = 10 * kPicosPerMilli;
constexpr Picos kShortestFreeSlice = kPicosPerMilli;
constexpr Picos kLongestFreeSlice = kPicosPerSecond;
constexpr std::chrono::milliseconds kQuickSlice{5};
constexpr std::chrono::milliseconds kSlowSlice{20};
// What a browser joining late is given of the terminal's past.
constexpr std::size_t kReceivedOnJoin = 64 * 1024;
// A view has at most this many columns.
constexpr unsigned kMaxColumns = 8192;
// Frames are annotated while each has at least this many columns.
constexpr double kColumnsPerFrame = 6;

// The bit times of one 8N1 frame up to the middle of its stop bit.
constexpr double kFrameBits = 9.5;

const json& field(const json& command, const char* name) {
    const auto found = command.find(name);
    if (found == command.end())
        throw std::invalid_argument(fmt::format("a command without its \"{}\"", name));
    return *found;
}

double number(const json& command, const char* name) {
    const json& value = field(command, name);
    if (!value.is_number() || !std::isfinite(value.get<double>()))
        throw std::invalid_argument(fmt::format("\"{}\" is not a number", name));
    return value.get<double>();
}

Picos time_of(const json& command, const char* name) {
    const json& value = field(command, name);
    if (!value.is_number_unsigned())
        throw std::invalid_argument(fmt::format("\"{}\" is not a time in picoseconds", name));
    return value.get<Picos>();
}

}  // namespace

WebBoard::WebBoard(Board& board, const TcpEndpoint& endpoint, std::string firmware, double factor,
                   BoardInput input, PortNotice log)
    : board_(board),
      firmware_(std::move(firmware)),
      input_(std::move(input)),
      pacer_(factor),
      free_slice_(kFirstFreeSlice),
      history_(board.machine(),
               std::array<Signal*, 3>{&board.host_to_board(), &board.board_to_host(),
                                      &board.pin(Port::C, 0)}),
      server_(endpoint,
              {[this](ClientId c, const std::string& peer) { joined(c, peer); },
               [this](ClientId c, std::string_view text) { message(c, text); },
               [this](ClientId c) { left(c); }},
              std::move(log)) {
    board_.events().subscribe(*this);
}

WebBoard::~WebBoard() {
    board_.events().unsubscribe(*this);
}

bool WebBoard::behind(const Client& c) const {
    return c.sent - c.acknowledged > kWindow;
}

bool WebBoard::holding() const {
    return paused_ || server_.backlog() > kMaxBacklog ||
           std::any_of(clients_.begin(), clients_.end(),
                       [this](const Client& c) { return behind(c); });
}

void WebBoard::wait(std::chrono::nanoseconds timeout) {
    const Clock::time_point now = Clock::now();
    // The time since the last wait is what the slice between took.
    if (!paced_ && last_wait_ != Clock::time_point{}) {
        const auto took = now - last_wait_;
        if (took < kQuickSlice)
            free_slice_ = std::min(kLongestFreeSlice, 2 * free_slice_);
        else if (took > kSlowSlice)
            free_slice_ = std::max(kShortestFreeSlice, free_slice_ / 2);
    }
    if (now >= next_flush_)
        flush();
    // A browser too far behind for too long is let go (after the loop, which it changes).
    std::vector<ClientId> lagging;
    for (Client& c : clients_) {
        if (!behind(c))
            c.behind_since.reset();
        else if (!c.behind_since)
            c.behind_since = now;
        else if (now - *c.behind_since > kLagging)
            lagging.push_back(c.id);
    }
    for (const ClientId id : lagging) {
        server_.close(
            id, fmt::format("more than {} batches behind for {} s", kWindow, kLagging.count()));
    }
    server_.poll(std::min<std::chrono::nanoseconds>(timeout, next_flush_ - now));
    last_wait_ = Clock::now();
}

void WebBoard::keep(std::vector<Frame>& frames, Frame frame) {
    if (frames.size() >= kMaxFrames)
        frames.erase(frames.begin(), frames.begin() + kMaxFrames / 2);
    frames.push_back(frame);
}

void WebBoard::on_event(const BoardEvent& event) {
    if (const auto* rx = std::get_if<RxEvent>(&event.kind)) {
        keep(from_board_, {rx->start, event.t, rx->byte, rx->framing_error});
        if (++rx_events_ > kRxEvents) {
            fmt::format_to(std::back_inserter(rx_bytes_), "{:02x}", rx->byte);
            rx_bytes_at_ = event.t;
            rx_bytes_framing_errors_ += rx->framing_error;
            return;
        }
    } else if (const auto* tx = std::get_if<TxEvent>(&event.kind)) {
        const auto bits = static_cast<Picos>(kFrameBits * board_.host().bit_time_ps());
        keep(to_board_, {event.t, event.t + bits, tx->byte, false});
    } else if (const auto* detect = std::get_if<DetectEvent>(&event.kind)) {
        detected_count_ = detect->count;
        detected_ = to_json_line(event);
    }
    append_json_line(batch_, event);
    batch_ += '\n';
}

void WebBoard::flush() {
    next_flush_ = Clock::now() + kFlushEvery;
    if (!clients_.empty()) {
        if (!rx_bytes_.empty()) {
            batch_ += json{{"t", rx_bytes_at_},
                           {"type", "rx_bytes"},
                           {"hex", rx_bytes_},
                           {"framing_errors", rx_bytes_framing_errors_}}
                          .dump();
            batch_ += '\n';
        }
        const auto wall = std::chrono::duration<double>(Clock::now() - started_).count();
        batch_ += json{{"t", board_.machine().now()},
                       {"type", "status"},
                       {"wall", wall},
                       {"paused", paused_},
                       {"factor", paced_ ? json(pacer_.factor()) : json()}}
                      .dump();
        server_.broadcast(batch_);
        for (Client& c : clients_)
            ++c.sent;
    }
    batch_.clear();
    rx_events_ = 0;
    rx_bytes_.clear();
    rx_bytes_framing_errors_ = 0;
}

void WebBoard::give(std::string what, std::function<void(Board&)> apply) {
    if (input_)
        input_(fmt::format("page: {}", what), std::move(apply));
    else
        apply(board_);
}

void WebBoard::joined(ClientId client, const std::string& peer) {
    clients_.push_back({client, peer, 0, 0, std::nullopt});
    Machine& machine = board_.machine();
    const Picos now = machine.now();
    // What a browser needs to draw the board as it is: the run so far, then what follows.
    std::string past = to_json_line({0, HelloEvent{firmware_, board_.host().rate()}}) + '\n';
    // Where the host's receiver decodes every bit, as the envelope chart shades it.
    const DecodeBand band = decode_band(board_.host().receiver());
    past += json{{"t", now}, {"type", "page"}, {"decode_band", {band.low, band.high}}}.dump();
    past += '\n';
    if (!detected_.empty())
        past += detected_ + '\n';
    for (const Diagnostic& d : board_.diagnostics().all())
        past += to_json_line({d.at, DiagnosticEvent{d.level, d.text}}) + '\n';
    const std::vector<HostReceivedByte>& received = board_.host().received();
    for (std::size_t k = received.size() - std::min(received.size(), kReceivedOnJoin);
         k < received.size(); ++k) {
        const HostReceivedByte& b = received[k];
        past += to_json_line({b.received, RxEvent{b.value, b.start, b.framing_error}}) + '\n';
    }
    for (unsigned pin = 0; pin < 4; ++pin) {
        const Signal& s = board_.pin(Port::C, pin);
        past += to_json_line({now, PinEvent{s.name(), s.level()}}) + '\n';
    }
    past += to_json_line({now, RunEvent{paused_ ? RunState::Paused : RunState::Running,
                                        paced_ ? std::optional(pacer_.factor()) : std::nullopt}});
    server_.send(client, std::move(past));

    board_.events().publish({now, ClientEvent{ClientVia::Web, true, peer}});
    send_roles();
}

void WebBoard::left(ClientId client) {
    const auto gone = std::find_if(clients_.begin(), clients_.end(),
                                   [client](const Client& c) { return c.id == client; });
    if (gone == clients_.end())
        return;
    const bool was_typing = gone == clients_.begin();
    const std::string peer = gone->peer;
    clients_.erase(gone);
    board_.events().publish({board_.machine().now(), ClientEvent{ClientVia::Web, false, peer}});
    if (was_typing)
        send_roles();
}

void WebBoard::send_roles() {
    for (const Client& c : clients_) {
        const bool typing = c.id == clients_.front().id;
        server_.send(
            c.id, json{{"t", board_.machine().now()}, {"type", "role"}, {"typing", typing}}.dump());
    }
}

void WebBoard::set_run(RunState state) {
    board_.events().publish(
        {board_.machine().now(),
         RunEvent{state, paced_ ? std::optional(pacer_.factor()) : std::nullopt}});
    flush();
}

void WebBoard::message(ClientId client, std::string_view text) {
    const json command = json::parse(text, nullptr, false);
    if (command.is_discarded() || !command.is_object())
        throw std::invalid_argument("a message that is not a JSON object");
    const json& kind = field(command, "cmd");
    if (!kind.is_string())
        throw std::invalid_argument("\"cmd\" is not a text");
    const std::string cmd = kind.get<std::string>();
    Machine& machine = board_.machine();

    // Any browser may look.
    if (cmd == "view") {
        const json& id = field(command, "id");
        const Picos from = time_of(command, "from");
        const Picos to = time_of(command, "to");
        const double columns = number(command, "columns");
        if (to <= from || columns < 1 || columns > kMaxColumns)
            throw std::invalid_argument("a view needs from < to and 1 to 8192 columns");
        server_.send(client, view(id, from, to, static_cast<unsigned>(columns)));
        return;
    }
    if (cmd == "ack") {
        // The batches the browser has written to its terminal, of those sent to it.
        const json& batches = field(command, "batches");
        const auto c = std::find_if(clients_.begin(), clients_.end(),
                                    [client](const Client& k) { return k.id == client; });
        if (!batches.is_number_unsigned() || c == clients_.end() ||
            batches.get<std::uint64_t>() > c->sent)
            throw std::invalid_argument("\"batches\" is not a count of the batches sent");
        c->acknowledged = std::max(c->acknowledged, batches.get<std::uint64_t>());
        return;
    }
    if (cmd == "peek") {
        server_.send(
            client,
            json{{"t", machine.now()}, {"type", "registers"}, {"blocks", register_view(machine)}}
                .dump());
        return;
    }
    // The others steer the board: only from the browser at the keyboard.
    const bool typing = !clients_.empty() && clients_.front().id == client;
    if (cmd == "type") {
        const json& bytes = field(command, "text");
        if (!bytes.is_string() || bytes.get_ref<const std::string&>().size() > kMaxTyped)
            throw std::invalid_argument(
                fmt::format("\"text\" is not a text of at most {} bytes", kMaxTyped));
        if (typing) {
            give(fmt::format("{} bytes typed", bytes.get_ref<const std::string&>().size()),
                 [text = bytes.get<std::string>()](Board& b) { b.host().send(text); });
        }
    } else if (cmd == "rate") {
        const HostLineRate rate{number(command, "baud"), number(command, "error_percent")};
        host_bit_time_ps(rate);  // throws std::invalid_argument for a rate the host cannot run at
        if (typing) {
            give(fmt::format("host rate {} Bd, {:+} %", rate.baud, rate.error_percent),
                 [rate](Board& b) { b.host().set_rate(rate); });
        }
    } else if (cmd == "pace") {
        const json& factor = field(command, "factor");
        if (!factor.is_null() && !(factor.is_number() && factor.get<double>() > 0 &&
                                   std::isfinite(factor.get<double>())))
            throw std::invalid_argument("\"factor\" is neither a positive number nor null");
        if (typing) {
            paced_ = !factor.is_null();
            if (paced_)
                pacer_.set_factor(factor.get<double>(), machine.now(), Clock::now());
            free_slice_ = kFirstFreeSlice;
            set_run(paused_ ? RunState::Paused : RunState::Running);
        }
    } else if (cmd == "pause" || cmd == "run") {
        if (typing) {
            paused_ = cmd == "pause";
            set_run(paused_ ? RunState::Paused : RunState::Running);
        }
    } else if (cmd == "reset") {
        if (typing)
            give("reset", [](Board& b) { b.reset(ResetCause::Web); });
    } else {
        throw std::invalid_argument(fmt::format("an unknown command {}", kind.dump()));
    }
}

std::string WebBoard::view(const json& id, Picos from, Picos to, unsigned columns) const {
    json lines = json::array();
    for (std::size_t k = 0; k < history_.lines(); ++k) {
        json points = json::array();
        for (const WaveformHistory::Point& p : history_.view(k, from, to, columns)) {
            points.push_back(p.at);
            points.push_back(p.level);
        }
        lines.push_back({{"name", history_.name(k)}, {"points", std::move(points)}});
    }
    json frames = json::array();
    const double column = static_cast<double>(to - from) / columns;
    const auto annotate = [&](const std::vector<Frame>& on, const char* line) {
        const auto first = std::lower_bound(on.begin(), on.end(), from,
                                            [](const Frame& f, Picos t) { return f.end < t; });
        const auto last = std::lower_bound(first, on.end(), to,
                                           [](const Frame& f, Picos t) { return f.start < t; });
        if (first == last ||
            static_cast<double>(first->end - first->start) < kColumnsPerFrame * column)
            return;
        for (auto f = first; f != last; ++f)
            frames.push_back({{"line", line},
                              {"start", f->start},
                              {"end", f->end},
                              {"byte", f->byte},
                              {"framing_error", f->framing_error}});
    };
    annotate(to_board_, history_.name(0).c_str());
    annotate(from_board_, history_.name(1).c_str());
    json reply{{"t", board_.machine().now()},
               {"type", "view"},
               {"id", id},
               {"from", from},
               {"to", to},
               {"columns", columns},
               {"kept_from", history_.kept_from()},
               {"lines", std::move(lines)},
               {"frames", std::move(frames)}};
    if (const auto low = history_.first_low(0)) {
        reply["first_low"] = {{"start", low->first},
                              {"end", low->second},
                              {"count", detected_count_ ? json(*detected_count_) : json()}};
    }
    return reply.dump();
}

}  // namespace vboard
