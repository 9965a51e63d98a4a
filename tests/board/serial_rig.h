#pragma once

// UART2 and the host terminal on one serial line, with an interrupt-driven stand-in for the
// firmware's driver: it reads every received byte and feeds bytes to send while TIE is on.

#include <cstdint>
#include <optional>
#include <vector>

#include "board/host_terminal.h"
#include "chip/uart.h"
#include "chip/uart_rig.h"

namespace vboard::test {

// Answers UART2's interrupt line the way an interrupt handler does, `latency` after it is
// asserted and again after each pass while it stays asserted.
class UartService final : public InterruptLines {
  public:
    static constexpr Picos kLatency = 2 * kPicosPerMicro;

    struct Received {
        std::uint8_t value;
        std::uint8_t errors;  // FE, NF, PF, OR as the S1 read saw them
        Picos at;             // of the read of D
    };

    // The UART whose line this is, and the scheduler its passes run on.
    void attach(Scheduler& scheduler, Uart& uart) {
        scheduler_ = &scheduler;
        uart_ = &uart;
        pass_.emplace(scheduler, [this](Picos) { serve(); });
    }

    // Sends `bytes` through the transmit interrupt (TIE).
    void send(std::vector<std::uint8_t> bytes) {
        to_send_ = std::move(bytes);
        next_ = 0;
        write(uart_reg::kC2, read(uart_reg::kC2) | uart_bits::kC2Tie);
    }
    bool sending() const { return next_ < to_send_.size(); }
    const std::vector<Received>& received() const { return received_; }

    void set_irq_level(unsigned, bool asserted) override {
        asserted_ = asserted;
        if (asserted && !pass_->scheduled()) {
            pass_->schedule(scheduler_->now() + kLatency);
        }
    }

  private:
    void serve() {
        using namespace uart_bits;
        const std::uint8_t s1 = read(uart_reg::kS1);
        if (s1 & kS1Rdrf) {
            const std::uint8_t value = read(uart_reg::kD);
            received_.push_back({value,
                                 static_cast<std::uint8_t>(s1 & (kS1Fe | kS1Nf | kS1Pf | kS1Or)),
                                 scheduler_->now()});
        }
        if ((read(uart_reg::kC2) & kC2Tie) && (s1 & kS1Tdre)) {
            if (next_ < to_send_.size()) {
                write(uart_reg::kD, to_send_[next_++]);
            } else {
                write(uart_reg::kC2, read(uart_reg::kC2) & ~kC2Tie);
            }
        }
        if (asserted_)
            pass_->schedule(scheduler_->now() + kLatency);
    }

    std::uint8_t read(std::uint32_t offset) {
        return static_cast<std::uint8_t>(*uart_->read(offset, 1));
    }
    void write(std::uint32_t offset, unsigned value) { uart_->write(offset, 1, value); }

    Scheduler* scheduler_ = nullptr;
    Uart* uart_ = nullptr;
    std::optional<Timer> pass_;
    bool asserted_ = false;
    std::vector<std::uint8_t> to_send_;
    std::size_t next_ = 0;
    std::vector<Received> received_;
};

// UART2 set up 8N1 at bus / (16 x sbr) with its receive interrupt on, answered by the
// UartService on its interrupt line (`irqs`), and the host terminal on the far end of its
// lines.
struct SerialRig : UartRigOn<UartService> {
    HostTerminal host;

    SerialRig(unsigned sbr, HostLineRate rate) : host(scheduler, rx, tx, rate) {
        irqs.attach(scheduler, uart);
        set_up(sbr, 0, uart_bits::kC2Rie);
    }
};

}  // namespace vboard::test
