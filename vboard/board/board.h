#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_events.h"
#include "board/host_terminal.h"
#include "board/line_faults.h"
#include "board/pin_mux.h"
#include "chip/skeaz128.h"
#include "core/machine.h"
#include "elf/elf_image.h"

namespace vboard {

// The whole virtual board: the SKEAZ128 (its core, `Machine`, and its peripherals,
// `Skeaz128`), the pin mux between the UARTs and their pins, and the serial line to the host
// terminal on UART2.
//
//     Board board({115200, 0});            // the host's line rate
//     board.load("build/firmware/autobaud.elf");   // loads and resets
//     board.host().wait(10 * kPicosPerMilli);
//     board.host().send("0");
//     board.run_for(2 * kPicosPerSecond);
//     board.host().received_bytes();
//
// Wiring: a watchdog reset resets the whole chip
// (the host stays as it is); the PWT's input 3 is the UART receive line that SIM_SOPT1
// UARTPWTS picks. docs/board.md describes it all.
class Board final {
  public:
    explicit Board(HostLineRate host_rate = {});
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;
    ~Board();

    Machine& machine() { return machine_; }
    Skeaz128& chip() { return chip_; }
    Diagnostics& diagnostics() { return machine_.diagnostics(); }
    Sim& sim() { return chip_.sim(); }
    Osc& osc() { return chip_.osc(); }
    Ics& ics() { return chip_.ics(); }
    ClockTree& clocks() { return chip_.clocks(); }
    Wdog& wdog() { return chip_.wdog(); }
    Pins& pins() { return chip_.pins(); }
    Signal& pin(Port port, unsigned bit) { return pins().pin(Pins::index(port, bit)); }
    PortControl& port() { return chip_.port(); }
    Gpio& gpio(Gpio::Block block) { return chip_.gpio(block); }
    Pit& pit() { return chip_.pit(); }
    Pwt& pwt() { return chip_.pwt(); }
    Uart& uart(unsigned n) { return chip_.uart(n); }
    Uart& uart2() { return chip_.uart(2); }
    const PinMux& pin_mux() const { return mux_; }
    HostTerminal& host() { return host_; }
    // Between the host's transmitter and UART2_RX: glitches, breaks and noise on the line.
    LineFaults& line_faults() { return line_faults_; }
    // What the board tells the outside world as it happens (board/board_events.h): the bytes
    // the host receives and sends, its rate, the edges of PTC0 to PTC3, diagnostics, resets.
    EventStream& events() { return events_; }

    // The serial line as wired to the host: from the host (through the line's faults) into
    // UART2's selected receive pin ("UART2_RX"), and from UART2's selected transmit pin to the
    // host ("UART2_TX").
    Signal& host_to_board() { return host_to_board_; }
    Signal& board_to_host() { return board_to_host_; }
    // The lines each UART itself sees and drives, behind the pin mux.
    Signal& uart_rx(unsigned n) { return chip_.uart_rx(n); }
    // What a waveform of the board records: the serial line both ways and PTC0 to PTC3.
    std::vector<Signal*> waveform_signals();

    // Loads the image (an ELF file) and resets the chip (a reset event of cause "start").
    // Reports a flash configuration field that would secure the chip. Throws ImageError
    // (ElfError for the file).
    void load(const std::string& elf_path);
    void load(const ProgramImage& image);
    // The ELF file of the image loaded (as given to load()), empty for an image loaded as it is.
    const std::string& image_path() const { return image_path_; }
    // The chip's reset (as the watchdog or the reset pin does it); time and RAM stay. Every
    // reset is an event with its cause: the firmware's own (SYSRESETREQ) is "software".
    void reset(ResetCause cause = ResetCause::Pin);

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
    class PinEvents;

    void reset_models();

    Machine machine_;
    Scheduler& scheduler_;
    EventStream events_;
    Skeaz128 chip_{machine_};
    Signal host_to_board_{"UART2_RX", true};
    Signal board_to_host_{"UART2_TX", true};
    Signal host_tx_{"host TX", true};  // what the host drives, before the line's faults
    PinMux mux_;
    HostTerminal host_;
    LineFaults line_faults_;

    std::unique_ptr<ChipReset> chip_reset_;
    std::unique_ptr<PinEvents> pin_events_;
    std::string image_path_;
    ResetCause next_reset_cause_ = ResetCause::Software;  // of the chip's next reset
    Timer watchdog_reset_{scheduler_, [this](Picos) { reset(ResetCause::Watchdog); }};
};

}  // namespace vboard
