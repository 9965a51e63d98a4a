#include "serve/line_bridge.h"

#include <utility>

namespace vboard {

LineBridge::LineBridge(HostTerminal& host, EventStream& events, TerminalPort& port,
                       bool follow_terminal, Recorder record, Picos now)
    : host_(host),
      events_(events),
      port_(port),
      follow_terminal_(follow_terminal),
      error_percent_(host.rate().error_percent),
      record_(std::move(record)) {
    give({now, rate_now(), {}});
    events_.subscribe(*this);
}

LineBridge::~LineBridge() {
    events_.unsubscribe(*this);
}

void LineBridge::on_event(const BoardEvent& event) {
    if (const auto* rx = std::get_if<RxEvent>(&event.kind))
        received_.push_back(rx->byte);
}

double LineBridge::rate_now() const {
    if (follow_terminal_) {
        if (const auto speed = port_.client_rate())
            return HostLineRate{*speed, error_percent_}.actual_baud();
    }
    return host_.rate().actual_baud();
}

void LineBridge::give(LineEntry entry) {
    apply(host_, entry);
    if (record_)
        record_(entry);
}

void LineBridge::deliver(Picos now) {
    if (in_past_ && in_past_())
        return;
    if (waiting_rate_)
        give({now, *std::exchange(waiting_rate_, std::nullopt), {}});
    const double rate = rate_now();
    if (rate != host_.rate().actual_baud())
        give({now, rate, {}});
    if (!waiting_.empty())
        give({now, rate, std::exchange(waiting_, {})});
    if (received_.empty())
        return;
    port_.write(received_);
    received_.clear();
}

void LineBridge::set_rate(double baud, Picos now) {
    const HostLineRate rate{baud, error_percent_};
    host_bit_time_ps(rate);  // throws for one the host cannot run at
    if (in_past_ && in_past_())
        waiting_rate_ = rate.actual_baud();
    else
        give({now, rate.actual_baud(), {}});
}

void LineBridge::send(std::span<const std::uint8_t> bytes, Picos now) {
    if (in_past_ && in_past_()) {
        waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
        return;
    }
    give({now, rate_now(), {bytes.begin(), bytes.end()}});
}

}  // namespace vboard
