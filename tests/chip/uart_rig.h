#pragma once

// A UART model on its own, on the chip tests' fake clock tree and interrupt lines.

#include <cstdint>

#include "chip/uart.h"
#include "chip_test_support.h"
#include "core/diagnostics.h"
#include "core/scheduler.h"
#include "line_waveforms.h"

namespace vboard::test {

// A UART2 on a 20 MHz bus with both lines idle high, its interrupt line on `Lines`.
template <class Lines>
struct UartRigOn {
    Scheduler scheduler;
    FakeClocks clocks;
    Lines irqs;
    Diagnostics diagnostics;
    Signal tx{"UART2_TX", true};
    Signal rx{"UART2_RX", true};
    Uart uart{"UART2", scheduler, clocks, diagnostics, tx, rx};

    // Wired as the chip wires UART2: interrupt line 14, clock gate SIM_SCGC_UART2.
    UartRigOn() {
        uart.irq_outputs()[0].connect(irqs, 14);
        uart.set_gate(clocks, Sim::kScgcUart2);
    }

    std::uint8_t rd(std::uint32_t offset) {
        return static_cast<std::uint8_t>(*uart.read(offset, 1));
    }
    void wr(std::uint32_t offset, std::uint8_t value) { uart.write(offset, 1, value); }
    // Hands a byte to the transmitter as the firmware's driver does: S1 read, then D written
    // (which clears TC).
    void send(std::uint8_t value) {
        rd(uart_reg::kS1);
        wr(uart_reg::kD, value);
    }
    void run_until(Picos t) { test::run_until(scheduler, t); }

    // The firmware's set-up for 8N1 with both directions on.
    void set_up(unsigned sbr, std::uint8_t c1 = 0, std::uint8_t c2_extra = 0) {
        wr(uart_reg::kBDH, static_cast<std::uint8_t>((sbr >> 8) & 0x1F));
        wr(uart_reg::kBDL, static_cast<std::uint8_t>(sbr & 0xFF));
        wr(uart_reg::kC1, c1);
        wr(uart_reg::kC2,
           static_cast<std::uint8_t>(uart_bits::kC2Te | uart_bits::kC2Re | c2_extra));
    }
};

// With interrupt lines that remember their levels.
using UartRig = UartRigOn<FakeInterruptLines>;

}  // namespace vboard::test
