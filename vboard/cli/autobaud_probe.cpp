#include "cli/autobaud_probe.h"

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
      machine_(board.machine()),
      negative_pulse_(symbol_or_none(machine_, "negative_pulse")) {
    if (negative_pulse_ && !Memory::in_ram(*negative_pulse_, 2)) {
        throw ImageError(
            fmt::format("negative_pulse at 0x{:08x} is not a variable in SRAM", *negative_pulse_));
    }
    if (const auto uart_init = symbol_or_none(machine_, "UART_Init")) {
        watches_.add(*uart_init, [this] {
            uart_init_called_ = true;
            if (negative_pulse_)
                findings_.pulse_count = machine_.read16(*negative_pulse_);
            try {
                findings_.baud_rate = machine_.read32(machine_.reg(1));
            } catch (const std::out_of_range&) {
                findings_.baud_rate = std::nullopt;
            }
            watches_.add_once(machine_.reg(14) & ~1U, [this] { publish_detection(); });
        });
    }
}

void AutobaudProbe::publish_detection() {
    Uart& uart2 = board_.uart2();
    const double baud = uart2.baud_rate_hz();
    board_.events().publish(
        {machine_.now(), DetectEvent{findings_.pulse_count, findings_.baud_rate, uart2.sbr(),
                                     baud > 0 ? std::optional(baud) : std::nullopt}});
}

RunResult AutobaudProbe::run(Picos until, const CodeWatches::Runner& runner) {
    const RunResult end = watches_.run(runner, {until, {}});
    if (!uart_init_called_ && negative_pulse_)
        findings_.pulse_count = machine_.read16(*negative_pulse_);
    return end;
}

}  // namespace vboard
