#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "chip/pins.h"
#include "chip/signal.h"
#include "chip/sim.h"
#include "chip/uart.h"
#include "core/scheduler.h"

namespace vboard {

// The two pin pairs of one UART and the SIM bit that picks the alternate pair.
struct UartPinPairs {
    unsigned rx[2];
    unsigned tx[2];
    bool pinsel1;        // the select bit is in SIM_PINSEL1 (else SIM_PINSEL)
    std::uint32_t mask;  // UART0PS, UART1PS, UART2PS
};

inline constexpr std::array<UartPinPairs, 3> kUartPins{{
    {{Pins::index(Port::B, 0), Pins::index(Port::A, 2)},
     {Pins::index(Port::B, 1), Pins::index(Port::A, 3)},
     false,
     0x80},
    {{Pins::index(Port::C, 6), Pins::index(Port::F, 2)},
     {Pins::index(Port::C, 7), Pins::index(Port::F, 3)},
     true,
     0x1000},
    {{Pins::index(Port::D, 6), Pins::index(Port::I, 0)},
     {Pins::index(Port::D, 7), Pins::index(Port::I, 1)},
     true,
     0x2000},
}};

// The UARTs' pins and the serial line to the host:
// - each UART's receive signal follows the receive pin of its selected pair;
// - while a UART's transmitter is active, the transmit pin of its selected pair belongs to the
//   UART function and follows the UART's transmit signal; otherwise the pin is GPIO's again;
// - the host's transmit line drives UART2's selected receive pin as an external driver, and
//   the host's receive line follows UART2's selected transmit pin. The host's receive input
//   holds that pin high while nothing on the chip drives it, as a serial adapter's input does.
// Everything is derived from the SIM and UART registers and the pin levels, so the mux keeps
// no state of its own: update() after a reset, a routing change or a transmitter change.
// Each line and pin it passes on has a route of its own, so an edge goes straight from the
// host's line to the pin and from the pin to the UART's receive line.
class PinMux final {
  public:
    PinMux(const Scheduler& scheduler, Pins& pins, const Sim& sim, std::array<const Uart*, 3> uarts,
           std::array<Signal*, 3> uart_tx, std::array<Signal*, 3> uart_rx, Signal& host_to_board,
           Signal& board_to_host);
    ~PinMux();
    PinMux(const PinMux&) = delete;
    PinMux& operator=(const PinMux&) = delete;

    // 0: the default pair, 1: the alternate pair.
    unsigned selected_pair(unsigned uart) const {
        const UartPinPairs& p = kUartPins[uart];
        const std::uint32_t reg = p.pinsel1 ? sim_.pinsel1() : sim_.pinsel();
        return (reg & p.mask) ? 1 : 0;
    }
    unsigned rx_pin(unsigned uart) const { return kUartPins[uart].rx[selected_pair(uart)]; }
    unsigned tx_pin(unsigned uart) const { return kUartPins[uart].tx[selected_pair(uart)]; }

    // Applies the present routing to every pin and line it concerns.
    void update();

  private:
    class Route;
    template <class To>
    class LineRoute;
    template <Pins::Driver Drive, class To>
    class PinRoute;
    static constexpr unsigned kNoPin = Pins::kCount;
    // `to()`: the line, or the pin's index, that the routing passes the source's changes to now
    // (nullptr, kNoPin: none).
    template <class To>
    void route_to_line(Signal& source, To to);
    template <Pins::Driver Drive, class To>
    void route_to_pin(Signal& source, To to);

    const Scheduler& scheduler_;
    Pins& pins_;
    const Sim& sim_;
    std::array<const Uart*, 3> uarts_;
    std::array<Signal*, 3> uart_tx_;
    std::array<Signal*, 3> uart_rx_;
    Signal& host_to_board_;
    Signal& board_to_host_;
    std::vector<std::unique_ptr<Route>> routes_;
};

}  // namespace vboard
