#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "chip/clock_tree.h"
#include "chip/gpio.h"
#include "chip/ics.h"
#include "chip/osc.h"
#include "chip/peripheral.h"
#include "chip/pins.h"
#include "chip/pit.h"
#include "chip/port.h"
#include "chip/pwt.h"
#include "chip/signal.h"
#include "chip/sim.h"
#include "chip/uart.h"
#include "chip/wdog.h"
#include "core/machine.h"

namespace vboard {

// Where the chip places one peripheral instance: its window on the bus, its first NVIC line
// (kNoIrq for none; a block with several outputs takes the lines that follow) and its bit in
// SIM_SCGC (0: not gated).
struct PeripheralSite {
    static constexpr int kNoIrq = -1;

    Peripheral& model;
    std::uint32_t base;
    std::uint32_t size;
    int irq = kNoIrq;
    std::uint32_t gate = 0;
};

// The SKEAZ128's peripherals on a machine's core: each model, its pins and the lines between
// the UARTs and their pins. The chip's list (skeaz128.cpp) places every instance once; from it
// follow the bus, the interrupt lines, the clock gates, the snapshots, the chip's reset and the
// access log's names. The ICS, OSC and SIM make the clock tree, which sets the core's clock.
class Skeaz128 {
  public:
    explicit Skeaz128(Machine& machine);
    Skeaz128(const Skeaz128&) = delete;
    Skeaz128& operator=(const Skeaz128&) = delete;

    // Every peripheral to its reset state, in the list's order.
    void reset();

    const std::vector<PeripheralSite>& sites() const { return sites_; }
    // Where a peripheral of this chip sits; throws std::invalid_argument for another.
    const PeripheralSite& site_of(const Device& model) const;

    Sim& sim() { return sim_; }
    Osc& osc() { return osc_; }
    Ics& ics() { return ics_; }
    ClockTree& clocks() { return clocks_; }
    Wdog& wdog() { return wdog_; }
    Pins& pins() { return pins_; }
    PortControl& port() { return port_; }
    Gpio& gpio(Gpio::Block block) { return gpio_[block]; }
    Pit& pit() { return pit_; }
    Pwt& pwt() { return pwt_; }
    Uart& uart(unsigned n) { return uart_[n]; }
    // The lines each UART itself sees and drives, behind the pin mux.
    Signal& uart_rx(unsigned n) { return uart_rx_[n]; }
    Signal& uart_tx(unsigned n) { return uart_tx_[n]; }

  private:
    Sim sim_;
    Osc osc_;
    Ics ics_;
    ClockTree clocks_;
    Wdog wdog_;
    Pins pins_;
    PortControl port_;
    std::array<Gpio, 3> gpio_;
    Pit pit_;
    Pwt pwt_;
    std::array<Signal, 3> uart_rx_;
    std::array<Signal, 3> uart_tx_;
    std::array<Uart, 3> uart_;
    std::vector<PeripheralSite> sites_;
};

}  // namespace vboard
