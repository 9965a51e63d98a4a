#include "board/pin_mux.h"

namespace vboard {

namespace {
constexpr unsigned kHostUart = 2;
}  // namespace

// Passes each change of its source on to where the routing at that moment sends it, if
// anywhere: it needs each edge where a watcher of that signal does. The routing is read at
// each edge and each question, so a change of it takes effect at once; the frame drivers ask
// again after every register write and event, which is where it changes.
class PinMux::Route : public SignalWatcher {
  public:
    explicit Route(Signal& source) { source.watch(*this); }
    virtual ~Route() = default;
    // It keeps nothing: the lines it sets answer for their own watchers.
    bool follows_repeats() const override { return true; }
};

// To a line, which takes the source's level.
template <class To>
class PinMux::LineRoute final : public Route {
  public:
    LineRoute(Signal& source, To to) : Route(source), to_(std::move(to)) {}
    void on_signal(const Signal&, bool level, Picos at) override {
        if (Signal* line = to_())
            line->set(level, at);
    }
    void on_edges(const Signal&, std::span<const LineEdge> edges) override {
        if (Signal* line = to_())
            line->set_edges(edges);
    }

    bool needs_each_edge(const Signal&) const override {
        const Signal* line = to_();
        return line != nullptr && line->needs_each_edge();
    }

  private:
    To to_;
};

// To a pin, as its driver `Drive` (a member of PinDrive).
template <Pins::Driver Drive, class To>
class PinMux::PinRoute final : public Route {
  public:
    PinRoute(Signal& source, Pins& pins, To to) : Route(source), pins_(pins), to_(std::move(to)) {}
    void on_signal(const Signal& source, bool level, Picos at) override {
        const LineEdge edge{at, level};
        on_edges(source, {&edge, 1});
    }
    void on_edges(const Signal&, std::span<const LineEdge> edges) override {
        const unsigned pin = to_();
        if (pin != kNoPin)
            pins_.drive(pin, Drive, edges);
    }

    bool needs_each_edge(const Signal&) const override {
        const unsigned pin = to_();
        return pin != kNoPin && pins_.pin(pin).needs_each_edge();
    }

  private:
    Pins& pins_;
    To to_;
};

template <class To>
void PinMux::route_to_line(Signal& source, To to) {
    routes_.push_back(std::make_unique<LineRoute<To>>(source, std::move(to)));
}

template <Pins::Driver Drive, class To>
void PinMux::route_to_pin(Signal& source, To to) {
    routes_.push_back(std::make_unique<PinRoute<Drive, To>>(source, pins_, std::move(to)));
}

PinMux::PinMux(const Scheduler& scheduler, Pins& pins, const Sim& sim,
               std::array<const Uart*, 3> uarts, std::array<Signal*, 3> uart_tx,
               std::array<Signal*, 3> uart_rx, Signal& host_to_board, Signal& board_to_host)
    : scheduler_(scheduler),
      pins_(pins),
      sim_(sim),
      uarts_(uarts),
      uart_tx_(uart_tx),
      uart_rx_(uart_rx),
      host_to_board_(host_to_board),
      board_to_host_(board_to_host) {
    for (unsigned k = 0; k < 3; ++k) {
        // The transmit line reaches its pin while the transmitter holds the pin.
        route_to_pin<&PinDrive::function>(*uart_tx_[k], [this, k] {
            return uarts_[k]->transmitter_active() ? tx_pin(k) : kNoPin;
        });
        // The selected receive pin reaches the UART's receive line.
        for (unsigned pair = 0; pair < 2; ++pair) {
            route_to_line(pins_.pin(kUartPins[k].rx[pair]), [this, k, pair] {
                return selected_pair(k) == pair ? uart_rx_[k] : nullptr;
            });
        }
    }
    // UART2's selected transmit pin reaches the host, the host's line its receive pin.
    for (unsigned pair = 0; pair < 2; ++pair) {
        route_to_line(pins_.pin(kUartPins[kHostUart].tx[pair]), [this, pair] {
            return selected_pair(kHostUart) == pair ? &board_to_host_ : nullptr;
        });
    }
    route_to_pin<&PinDrive::external>(host_to_board_, [this] { return rx_pin(kHostUart); });
}

PinMux::~PinMux() = default;

void PinMux::update() {
    const Picos now = scheduler_.now();
    for (unsigned k = 0; k < 3; ++k) {
        const unsigned pair = selected_pair(k);
        const bool active = uarts_[k]->transmitter_active();
        for (unsigned p = 0; p < 2; ++p) {
            const std::optional<bool> level =
                p == pair && active ? std::optional<bool>(uart_tx_[k]->level()) : std::nullopt;
            pins_.drive_function(kUartPins[k].tx[p], level, now);
        }
    }
    const unsigned pair = selected_pair(kHostUart);
    for (unsigned p = 0; p < 2; ++p) {
        const bool selected = p == pair;
        pins_.drive_external(kUartPins[kHostUart].rx[p],
                             selected ? std::optional<bool>(host_to_board_.level()) : std::nullopt,
                             now);
        pins_.drive_external(kUartPins[kHostUart].tx[p],
                             selected ? std::optional<bool>(true) : std::nullopt, now);
    }
    // Levels that the new routing puts on the lines.
    for (unsigned k = 0; k < 3; ++k)
        uart_rx_[k]->set(pins_.level(rx_pin(k)), now);
    board_to_host_.set(pins_.level(tx_pin(kHostUart)), now);
}

}  // namespace vboard
