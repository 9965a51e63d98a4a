/*
 * Builds the chip's peripherals on a machine and wires them from one table of sites. The
 * constructor creates the models, walks the table to connect each block, then registers the pins
 * and UART lines, which have no entry of their own, and finally links the clock tree to the core.
 * Reset and lookup walk the same table, so its order is also the reset order.
 */
#include "chip/skeaz128.h"

#include <fmt/format.h>

#include <stdexcept>

namespace vboard {

// Members are built in the order the header declares them. The UART lines must precede the UARTs,
// whose constructor watches RXD and drives TXD high, and the table comes last because it holds
// references to the models.
Skeaz128::Skeaz128(Machine& machine)
    : sim_(machine.scheduler(), machine.diagnostics()),
      osc_(machine.scheduler(), machine.diagnostics()),
      ics_(machine.scheduler(), machine.diagnostics(), osc_),
      clocks_(osc_, ics_, sim_),
      wdog_(machine.scheduler(), clocks_, machine.diagnostics()),
      pins_(machine.scheduler()),
      port_(pins_, machine.scheduler(), machine.diagnostics()),
      gpio_{Gpio(Gpio::kA, pins_, machine.scheduler(), machine.diagnostics()),
            Gpio(Gpio::kB, pins_, machine.scheduler(), machine.diagnostics()),
            Gpio(Gpio::kC, pins_, machine.scheduler(), machine.diagnostics())},
      pit_(machine.scheduler(), clocks_, machine.diagnostics()),
      pwt_(machine.scheduler(), clocks_, sim_, machine.diagnostics()),
      uart_rx_{Signal{"UART0 RXD", true}, Signal{"UART1 RXD", true}, Signal{"UART2 RXD", true}},
      uart_tx_{Signal{"UART0 TXD", true}, Signal{"UART1 TXD", true}, Signal{"UART2 TXD", true}},
      uart_{Uart("UART0", machine.scheduler(), clocks_, machine.diagnostics(), uart_tx_[0],
                 uart_rx_[0]),
            Uart("UART1", machine.scheduler(), clocks_, machine.diagnostics(), uart_tx_[1],
                 uart_rx_[1]),
            Uart("UART2", machine.scheduler(), clocks_, machine.diagnostics(), uart_tx_[2],
                 uart_rx_[2])},
      // The chip's peripherals, each once, in the order of the chip's reset. A UART's window
      // is 4 KiB; the model answers its eight registers and refuses the rest.
      sites_{
          {sim_, 0x40048000, 0x28},
          {osc_, 0x40065000, 0x01},
          {ics_, 0x40064000, 0x05},
          {wdog_, 0x40052000, 0x08},
          {port_, 0x40049000, 0x18},
          {gpio_[Gpio::kA], 0x400FF000, 0x1C},
          {gpio_[Gpio::kB], 0x400FF040, 0x1C},
          {gpio_[Gpio::kC], 0x400FF080, 0x1C},
          {pit_, 0x40037000, 0x120, 22, Sim::kScgcPit},
          {pwt_, 0x40033000, 0x08, 29, Sim::kScgcPwt},
          {uart_[0], 0x4006A000, 0x1000, 12, Sim::kScgcUart0},
          {uart_[1], 0x4006B000, 0x1000, 13, Sim::kScgcUart1},
          {uart_[2], 0x4006C000, 0x1000, 14, Sim::kScgcUart2},
      } {
    for (const PeripheralSite& site : sites_) {
        machine.attach(site.base, site.size, site.model);
        machine.add_state(site.model.snapshot_part());
        // Without an IRQ, -1 becomes 4294967295 here, which goes unused as long as the block has
        // no outputs. A block with outputs takes consecutive lines: a second output of the PIT
        // would get 23.
        unsigned line = static_cast<unsigned>(site.irq);
        for (IrqOutput& output : site.model.irq_outputs())
            output.connect(machine.interrupts(), line++);
        if (site.gate != 0)
            site.model.set_gate(clocks_, site.gate);
    }
    machine.add_state(pins_);
    for (unsigned k = 0; k < 3; ++k) {
        machine.add_state(uart_rx_[k]);
        machine.add_state(uart_tx_[k]);
        pwt_.connect_uart_rx(k, uart_rx_[k]);
    }
    // The callback keeps a reference to the machine, which must therefore outlive the clock tree's
    // use of it.
    clocks_.on_core_clock([&machine](std::uint64_t hz) { machine.set_core_hz(hz); });
}

void Skeaz128::reset() {
    for (const PeripheralSite& site : sites_)
        site.model.reset();
}

const PeripheralSite& Skeaz128::site_of(const Device& model) const {
    for (const PeripheralSite& site : sites_) {
        // Compares addresses, not names or types, so UART0 and UART1 are told apart.
        if (&site.model == &model)
            return site;
    }
    throw std::invalid_argument(fmt::format("{} is not a peripheral of this chip", model.name()));
}

}  // namespace vboard
