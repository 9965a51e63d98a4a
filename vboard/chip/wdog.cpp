#include "chip/wdog.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "chip/ics.h"
#include "chip/osc.h"

namespace vboard {

namespace {

constexpr std::uint8_t kCs1En = 0x80;
constexpr std::uint8_t kCs1Update = 0x20;
constexpr std::uint8_t kCs2Win = 0x80;
constexpr std::uint8_t kCs2Flg = 0x40;
constexpr std::uint8_t kCs2Pres = 0x10;
constexpr std::uint8_t kCs2Clk = 0x03;

// The byte registers' indices are their offsets.
static_assert(Wdog::kRegisters[Wdog::kWinL].offset == Wdog::kWinL);

constexpr std::uint16_t kUnlock1 = 0xC520;
constexpr std::uint16_t kUnlock2 = 0xD928;
constexpr std::uint16_t kRefresh1 = 0xA602;
constexpr std::uint16_t kRefresh2 = 0xB480;

}  // namespace

Wdog::Wdog(Scheduler& scheduler, const Clocks& clocks, Diagnostics& diagnostics)
    : PeripheralWith("WDOG", kRegisters, scheduler, diagnostics),
      scheduler_(scheduler),
      clocks_(clocks) {
    reset();
}

void Wdog::reset() {
    state_ = WdogState{};
    reset_registers();
    state_.reset_at = scheduler_.now();
    start_counter();
}

bool Wdog::running() const {
    return (cs1() & kCs1En) != 0;
}

bool Wdog::configuration_open() const {
    Picos opened;
    if (state_.unlocked) {
        opened = state_.unlocked_at;
    } else if (!state_.configured) {
        opened = state_.reset_at;
    } else {
        return false;
    }
    ClockPhase bus{opened, clocks_.bus_hz(), 1};
    return scheduler_.now() <= bus.time_of_edge(kConfigWindowBusClocks);
}

// (Re)starts the counter from 0 with the configuration in force, or stops it.
void Wdog::start_counter() {
    if (!running()) {
        timeout_.cancel();
        return;
    }
    // 1 kHz LPO, ICSIRCLK and the crystal's OSCERCLK (taken as running).
    static constexpr std::uint64_t kSourceHz[4] = {0, kLpoHz, Ics::kInternalReferenceHz,
                                                   Osc::kCrystalHz};
    unsigned source = cs2() & kCs2Clk;
    std::uint64_t hz = source == 0 ? clocks_.bus_hz() : kSourceHz[source];
    state_.counter = ClockPhase{scheduler_.now(), hz, (cs2() & kCs2Pres) ? 256u : 1u};
    std::uint64_t timeout = std::max<std::uint16_t>(pair(kTovalH), 1);
    timeout_.schedule(state_.counter.time_of_edge(timeout));
}

std::uint16_t Wdog::count() const {
    if (!running())
        return 0;
    return static_cast<std::uint16_t>(state_.counter.edges_until(scheduler_.now()));
}

std::uint32_t Wdog::value_of(unsigned index) const {
    if (index == kCntH)
        return count() >> 8;
    if (index == kCntL)
        return count() & 0xFF;
    return state_.regs[index];
}

void Wdog::write_access(std::uint32_t offset, unsigned size, std::uint32_t value) {
    const std::uint32_t cnt_high = kRegisters[kCntH].offset, cnt_low = kRegisters[kCntL].offset;
    bool covers_cnt = offset <= cnt_high && offset + size > cnt_low;
    std::uint16_t cnt_word = 0;
    // The access takes effect as a whole: CS1, whose write closes the configuration window,
    // is written after the other configuration bytes it covers, and the counter word last.
    std::optional<std::uint8_t> cs1;
    for (unsigned i = 0; i < size; ++i) {
        const unsigned reg = offset + i;
        const auto byte = static_cast<std::uint8_t>(value >> (8 * i));
        if (reg == kCs1) {
            cs1 = byte;
        } else if (reg == kCntH) {
            cnt_word = static_cast<std::uint16_t>(cnt_word | byte << 8);
        } else if (reg == kCntL) {
            cnt_word = static_cast<std::uint16_t>(cnt_word | byte);
        } else {
            write_configuration_byte(reg, byte);
        }
    }
    if (cs1)
        write_configuration_byte(kCs1, *cs1);
    if (covers_cnt) {
        write_counter(cnt_word);
    } else if (offset <= cnt_low && offset + size > cnt_high) {
        diagnostics_.report(scheduler_.now(),
                            "write of one byte of WDOG_CNT ignored: the refresh and unlock words "
                            "are written to CNTH and CNTL at once");
    }
}

void Wdog::write_configuration_byte(unsigned index, std::uint8_t value) {
    if (!configuration_open()) {
        diagnostics_.report(scheduler_.now(),
                            fmt::format("write to {} while the watchdog is locked (value 0x{:X})",
                                        register_name(kRegisters[index].offset, 1), value));
        return;
    }
    state_.regs[index] = index == kCs2 ? value & ~kCs2Flg : value;  // no interrupt, no flag
    if (index == kCs1) {
        state_.configured = true;
        state_.unlocked = false;
        start_counter();
    }
}

void Wdog::write_counter(std::uint16_t word) {
    std::uint16_t first = state_.first_word;
    state_.first_word = 0;
    if (first == kUnlock1 && word == kUnlock2) {
        if (cs1() & kCs1Update) {
            state_.unlocked = true;
            state_.unlocked_at = scheduler_.now();
        } else {
            diagnostics_.report(
                scheduler_.now(),
                "WDOG unlock with WDOG_CS1_UPDATE 0: the configuration stays locked");
        }
    } else if (first == kRefresh1 && word == kRefresh2) {
        if (!running())
            return;
        if ((cs2() & kCs2Win) && count() < pair(kWinH)) {
            chip_reset(fmt::format("watchdog reset: refresh at count {} before the window {}",
                                   count(), pair(kWinH)));
            return;
        }
        start_counter();
    } else if (word == kUnlock1 || word == kRefresh1) {
        state_.first_word = word;
    } else {
        chip_reset(fmt::format("watchdog reset: write of 0x{:04X} to WDOG_CNT", word));
    }
}

bool Wdog::repeatable(std::uint32_t offset, unsigned size) const {
    bool covers_cnt =
        offset <= kRegisters[kCntL].offset && offset + size > kRegisters[kCntH].offset;
    return !(covers_cnt && running());
}

void Wdog::time_out() {
    chip_reset(fmt::format("watchdog reset: time-out after {} counts", pair(kTovalH)));
}

void Wdog::chip_reset(const std::string& why) {
    diagnostics_.report(scheduler_.now(), why);
    reset_.notify();
}

}  // namespace vboard
