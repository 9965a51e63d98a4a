#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "board/board.h"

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

// Runs a board and watches the firmware's detection from outside: the board stops at each call
// of UART_Init only for the probe to read the record and negative_pulse, and at its return to
// publish the result with UART2's divisor and rate (a DetectEvent), then runs on, so the run
// is the same as without the probe.
class AutobaudProbe {
  public:
    // Throws ImageError when the image's negative_pulse is not a 16-bit variable in SRAM.
    explicit AutobaudProbe(Board& board);

    // Runs the board up to `until` (or until it stops for another reason than a call of
    // UART_Init) and returns how the run ended.
    RunResult run(Picos until);
    const AutobaudFindings& findings() const { return findings_; }

    // How the board runs: Board::run unless a debugger's stub runs it.
    using Runner = std::function<RunResult(const RunLimits&)>;
    void run_through(Runner runner) { runner_ = std::move(runner); }

    // At the entry of UART_Init: the rate in the record r1 points to; std::nullopt when the
    // record lies outside flash and SRAM.
    static std::optional<std::uint32_t> rate_passed_to_uart_init(const Machine& machine);

  private:
    Board& board_;
    std::optional<std::uint32_t> negative_pulse_;
    std::optional<std::uint32_t> uart_init_;
    AutobaudFindings findings_;
    bool uart_init_called_ = false;            // in any run so far: later ones keep its findings
    std::optional<std::uint32_t> returns_to_;  // where the running call of UART_Init returns
    Runner runner_;
};

}  // namespace vboard
