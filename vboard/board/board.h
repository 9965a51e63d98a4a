#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "board/host_terminal.h"
#include "board/line_faults.h"
#include "board/pin_mux.h"
#include "chip/clock_tree.h"
#include "chip/gpio.h"
#include "chip/ics.h"
#include "chip/osc.h"
#include "chip/pins.h"
#include "chip/pit.h"
#include "chip/port.h"
#include "chip/pwt.h"
#include "chip/signal.h"
#include "chip/sim.h"
#include "chip/uart.h"
#include "chip/wdog.h"
#include "core/machine.h"
#include "elf/elf_image.h"

namespace vboard {

// The whole virtual board: the SKEAZ128 (core and every peripheral model at its base address,
// in snapshots and in the chip's reset), its pins and pin mux, and the host terminal on
// UART2's serial line.
//
//     Board board({115200, 0});            // the host's line rate
//     board.load("build/firmware/autobaud.elf");   // loads and resets
//     board.host().wait(10 * kPicosPerMilli);
//     board.host().send("0");
//     board.run_for(2 * kPicosPerSecond);
//     board.host().received_bytes();
//
// Wiring: the clock tree sets the core's frequency; a watchdog reset resets the whole chip
// (the host stays as it is); the PWT's input 3 is the UART receive line that SIM_SOPT1
// UARTPWTS picks. docs/board.md describes it all.
class Board final {
  public:
    explicit Board(HostLineRate host_rate = {});
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;
    ~Board();

    Machine& machine() { return machine_; }
    Diagnostics& diagnostics() { return machine_.diagnostics(); }
    Sim& sim() { return sim_; }
    Osc& osc() { return osc_; }
    Ics& ics() { return ics_; }
    ClockTree& clocks() { return clocks_; }
    Wdog& wdog() { return wdog_; }
    Pins& pins() { return pins_; }
    Signal& pin(Port port, unsigned bit) { return pins_.pin(Pins::index(port, bit)); }
    PortControl& port() { return port_; }
    Gpio& gpio(Gpio::Block block) { return *gpio_[block]; }
    Pit& pit() { return pit_; }
    Pwt& pwt() { return pwt_; }
    Uart& uart(unsigned n) { return *uart_[n]; }
    Uart& uart2() { return *uart_[2]; }
    const PinMux& pin_mux() const { return mux_; }
    HostTerminal& host() { return host_; }
    // Between the host's transmitter and UART2_RX: glitches, breaks and noise on the line.
    LineFaults& line_faults() { return line_faults_; }

    // The serial line as wired to the host: from the host (through the line's faults) into
    // UART2's selected receive pin ("UART2_RX"), and from UART2's selected transmit pin to the
    // host ("UART2_TX").
    Signal& host_to_board() { return host_to_board_; }
    Signal& board_to_host() { return board_to_host_; }
    // The lines each UART itself sees and drives, behind the pin mux.
    Signal& uart_rx(unsigned n) { return uart_rx_[n]; }

    // Loads the image (an ELF file) and resets the chip. Reports a flash configuration field
    // that would secure the chip. Throws ImageError (ElfError for the file).
    void load(const std::string& elf_path);
    void load(const ProgramImage& image);
    // The chip's reset (as the watchdog or the reset pin does it); time and RAM stay.
    void reset() { machine_.reset(); }

    // Runs the machine (Machine::run): a core that locks up or is stuck with nothing pending
    // stays so while the peripherals and the host go on to the time limit (a watchdog reset
    // may wake it); the result then keeps the reason the core stopped. A core left sitting in
    // a default handler's endless loop is reported as a diagnostic.
    RunResult run(const RunLimits& limits);
    RunResult run_for(Picos duration);
    RunResult run_until(Picos time) { return run({time, {}}); }
    RunResult run_to(std::string_view symbol, Picos max_duration = kPicosPerSecond);

    MachineSnapshot save() const { return machine_.save(); }
    void restore(const MachineSnapshot& snapshot) { machine_.restore(snapshot); }

  private:
    class ChipReset;

    void reset_models();

    Machine machine_;
    Scheduler& scheduler_;

    Sim sim_;
    Osc osc_;
    Ics ics_;
    ClockTree clocks_;
    Wdog wdog_;
    Pins pins_;
    PortControl port_;
    std::array<std::unique_ptr<Gpio>, 3> gpio_;
    Pit pit_;
    Pwt pwt_;

    std::array<Signal, 3> uart_rx_;
    std::array<Signal, 3> uart_tx_;
    std::array<std::unique_ptr<Uart>, 3> uart_;
    Signal host_to_board_{"UART2_RX", true};
    Signal board_to_host_{"UART2_TX", true};
    Signal host_tx_{"host TX", true};  // what the host drives, before the line's faults
    PinMux mux_;
    HostTerminal host_;
    LineFaults line_faults_;

    std::unique_ptr<ChipReset> chip_reset_;
    Timer watchdog_reset_{scheduler_, [this](Picos) { machine_.reset(); }};
};

}  // namespace vboard
