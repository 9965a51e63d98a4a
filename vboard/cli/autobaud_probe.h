#pragma once

#include <cstdint>
#include <optional>

#include "board/board.h"
#include "harness/code_watches.h"

namespace vboard {

// What the firmware's auto-baud detection decided, read where main hands it to the UART
// driver: UART_Init(UART2, &config), whose record's first word is the rate.
struct AutobaudFindings {
    // negative_pulse, the low run the PWT measured, at the last call of UART_Init (at the end
    // of the run when it was never called); std::nullopt when the image has no such variable.
    std::optional<std::uint16_t> pulse_count;
    // The rate in the record of the last call of UART_Init; std::nullopt when it was never
    // called or its record lies outside memory.
    std::optional<std::uint32_t> baud_rate;
};

// Watches the firmware's detection from outside, for the program's report: a watch at each
// call of UART_Init reads the record and negative_pulse, by their names in the image, one at
// its return publishes the result with UART2's divisor and rate on the board's event stream
// (a DetectEvent), and the run goes on as it would without them.
class AutobaudProbe {
  public:
    // Throws ImageError when the image's negative_pulse is not a 16-bit variable in SRAM.
    explicit AutobaudProbe(Board& board);

    // Runs the board up to `until` (or until it stops for another reason) through `runner`
    // (Board::run unless a debugger's stub runs it) and returns how the run ended.
    RunResult run(Picos until, const CodeWatches::Runner& runner);
    const AutobaudFindings& findings() const { return findings_; }

  private:
    void publish_detection();  // at UART_Init's return

    Board& board_;
    Machine& machine_;
    std::optional<std::uint32_t> negative_pulse_;
    CodeWatches watches_;
    AutobaudFindings findings_;
    bool uart_init_called_ = false;  // in any run so far: later ones keep its findings
};

}  // namespace vboard
