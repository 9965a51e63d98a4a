#include "board/pin_mux.h"

#include <algorithm>

namespace vboard {

namespace {
constexpr unsigned kHostUart = 2;
}  // namespace

// Passes each change of its source on, as the routing at that moment says, to one of its
// destinations: it needs each edge where a watcher of one of them does.
class PinMux::Route final : public SignalWatcher {
  public:
    Route(Signal& source, std::vector<const Signal*> destinations,
          std::function<void(bool, Picos)> pass)
        : destinations_(std::move(destinations)), pass_(std::move(pass)) {
        source.watch(*this);
    }
    void on_signal(const Signal&, bool level, Picos at) override { pass_(level, at); }
    bool needs_each_edge(const Signal&) const override {
        return std::ranges::any_of(destinations_,
                                   [](const Signal* s) { return s->needs_each_edge(); });
    }

  private:
    std::vector<const Signal*> destinations_;
    std::function<void(bool, Picos)> pass_;
};

void PinMux::add_route(Signal& source, std::vector<const Signal*> destinations,
                       std::function<void(bool level, Picos at)> pass) {
    routes_.push_back(std::make_unique<Route>(source, std::move(destinations), std::move(pass)));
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
        add_route(*uart_tx_[k], {&pins_.pin(kUartPins[k].tx[0]), &pins_.pin(kUartPins[k].tx[1])},
                  [this, k](bool level, Picos at) {
                      if (uarts_[k]->transmitter_active())
                          pins_.drive_function(tx_pin(k), level, at);
                  });
        // The selected receive pin reaches the UART's receive line.
        for (unsigned pair = 0; pair < 2; ++pair) {
            add_route(pins_.pin(kUartPins[k].rx[pair]), {uart_rx_[k]},
                      [this, k, pair](bool level, Picos at) {
                          if (selected_pair(k) == pair)
                              uart_rx_[k]->set(level, at);
                      });
        }
    }
    // UART2's selected transmit pin reaches the host, the host's line its receive pin.
    for (unsigned pair = 0; pair < 2; ++pair) {
        add_route(pins_.pin(kUartPins[kHostUart].tx[pair]), {&board_to_host_},
                  [this, pair](bool level, Picos at) {
                      if (selected_pair(kHostUart) == pair)
                          board_to_host_.set(level, at);
                  });
    }
    add_route(host_to_board_,
              {&pins_.pin(kUartPins[kHostUart].rx[0]), &pins_.pin(kUartPins[kHostUart].rx[1])},
              [this](bool level, Picos at) { pins_.drive_external(rx_pin(kHostUart), level, at); });
}

PinMux::~PinMux() = default;

unsigned PinMux::selected_pair(unsigned uart) const {
    const UartPinPairs& p = kUartPins[uart];
    const std::uint32_t reg = p.pinsel1 ? sim_.pinsel1() : sim_.pinsel();
    return (reg & p.mask) ? 1 : 0;
}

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
