#include "board/pin_mux.h"

namespace vboard {

namespace {
constexpr unsigned kHostUart = 2;
}  // namespace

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
        uart_tx_[k]->watch(*this);
        for (unsigned pair = 0; pair < 2; ++pair)
            pins_.pin(kUartPins[k].rx[pair]).watch(*this);
    }
    for (unsigned pair = 0; pair < 2; ++pair)
        pins_.pin(kUartPins[kHostUart].tx[pair]).watch(*this);
    host_to_board_.watch(*this);
}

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

void PinMux::on_signal(const Signal& signal, bool level, Picos at) {
    if (&signal == &host_to_board_) {
        pins_.drive_external(rx_pin(kHostUart), level, at);
        return;
    }
    for (unsigned k = 0; k < 3; ++k) {
        if (&signal == uart_tx_[k]) {
            if (uarts_[k]->transmitter_active())
                pins_.drive_function(tx_pin(k), level, at);
            return;
        }
    }
    for (unsigned k = 0; k < 3; ++k) {
        if (&signal == &pins_.pin(rx_pin(k)))
            uart_rx_[k]->set(level, at);
    }
    if (&signal == &pins_.pin(tx_pin(kHostUart)))
        board_to_host_.set(level, at);
}

}  // namespace vboard
