#include "board/autobaud_probe.h"

#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "core/memory.h"

namespace vboard {

namespace {

std::optional<std::uint32_t> symbol_or_none(const Machine& machine, std::string_view name) {
    try {
        return machine.symbol_address(name);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

}  // namespace

AutobaudProbe::AutobaudProbe(Board& board)
    : board_(board),
      negative_pulse_(symbol_or_none(board.machine(), "negative_pulse")),
      uart_init_(symbol_or_none(board.machine(), "UART_Init")) {
    if (negative_pulse_ && !Memory::in_ram(*negative_pulse_, 2)) {
        throw ImageError(
            fmt::format("negative_pulse at 0x{:08x} is not a variable in SRAM", *negative_pulse_));
    }
}

std::optional<std::uint32_t> AutobaudProbe::rate_passed_to_uart_init(const Machine& machine) {
    try {
        return machine.read32(machine.reg(1));
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

RunResult AutobaudProbe::run(Picos until) {
    Machine& machine = board_.machine();
    for (;;) {
        RunLimits limits{until, {}};
        if (uart_init_)
            limits.stop_at.push_back(*uart_init_);
        if (returns_to_)
            limits.stop_at.push_back(*returns_to_);
        const RunResult end = runner_ ? runner_(limits) : board_.run(limits);
        const bool at_call = uart_init_ && end.pc == *uart_init_;
        const bool at_return = returns_to_ && end.pc == *returns_to_;
        if (end.reason != StopReason::Address || (!at_call && !at_return)) {
            if (!uart_init_called_ && negative_pulse_)
                findings_.pulse_count = machine.read16(*negative_pulse_);
            return end;
        }
        if (at_return) {
            returns_to_.reset();
            Uart& uart2 = board_.uart2();
            const double baud = uart2.baud_rate_hz();
            board_.events().publish(
                {machine.now(), DetectEvent{findings_.pulse_count, findings_.baud_rate, uart2.sbr(),
                                            baud > 0 ? std::optional(baud) : std::nullopt}});
            continue;
        }
        uart_init_called_ = true;
        if (negative_pulse_)
            findings_.pulse_count = machine.read16(*negative_pulse_);
        findings_.baud_rate = rate_passed_to_uart_init(machine);
        returns_to_ = machine.reg(14) & ~1U;
    }
}

}  // namespace vboard
