#include "serve/line_bridge.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vboard {

LineBridge::LineBridge(HostTerminal& host, TerminalPort& port, bool follow_terminal,
                       Recorder record, Picos now)
    : host_(host),
      port_(port),
      follow_terminal_(follow_terminal),
      error_percent_(host.rate().error_percent),
      record_(std::move(record)),
      delivered_(host.received().size()) {
    give({now, rate_now(), {}});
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
    const auto& received = host_.received();
    delivered_ = std::min(delivered_, received.size());
    if (delivered_ == received.size())
        return;
    std::vector<std::uint8_t> bytes;
    for (; delivered_ < received.size(); ++delivered_)
        bytes.push_back(received[delivered_].value);
    port_.write(bytes);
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
