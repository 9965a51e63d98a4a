#include "chip/wdog.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "chip/ics.h"
#include "chip/osc.h"
#include "chip/register_lanes.h"

namespace vboard {

namespace {

constexpr std::uint32_t kCs1 = 0x00;
constexpr std::uint32_t kCs2 = 0x01;
constexpr std::uint32_t kCntH = 0x02;
constexpr std::uint32_t kCntL = 0x03;
constexpr std::uint32_t kTovalH = 0x04;
constexpr std::uint32_t kTovalL = 0x05;
constexpr std::uint32_t kWinH = 0x06;

constexpr std::uint8_t kCs1En = 0x80;
constexpr std::uint8_t kCs1Update = 0x20;
constexpr std::uint8_t kCs2Win = 0x80;
constexpr std::uint8_t kCs2Flg = 0x40;
constexpr std::uint8_t kCs2Pres = 0x10;
constexpr std::uint8_t kCs2Clk = 0x03;

constexpr std::uint16_t kUnlock1 = 0xC520;
constexpr std::uint16_t kUnlock2 = 0xD928;
constexpr std::uint16_t kRefresh1 = 0xA602;
constexpr std::uint16_t kRefresh2 = 0xB480;

const char* register_name(std::uint32_t offset) {
    switch (offset) {
        case kCs1:
            return "WDOG_CS1";
        case kCs2:
            return "WDOG_CS2";
        case kTovalH:
            return "WDOG_TOVALH";
        case kTovalL:
            return "WDOG_TOVALL";
        case kWinH:
            return "WDOG_WINH";
        default:
            return "WDOG_WINL";
    }
}

}  // namespace

Wdog::Wdog(Scheduler& scheduler, const Clocks& clocks, Diagnostics& diagnostics)
    : scheduler_(scheduler), clocks_(clocks), diagnostics_(diagnostics) {
    reset();
}

void Wdog::reset() {
    state_ = WdogState{};
    state_.cs1 = kCs1Reset;
    state_.cs2 = kCs2Reset;
    state_.toval = kTovalReset;
    state_.reset_at = scheduler_.now();
    start_counter();
}

bool Wdog::running() const {
    return (state_.cs1 & kCs1En) != 0;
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
    unsigned source = state_.cs2 & kCs2Clk;
    std::uint64_t hz = source == 0 ? clocks_.bus_hz() : kSourceHz[source];
    state_.counter = ClockPhase{scheduler_.now(), hz, (state_.cs2 & kCs2Pres) ? 256u : 1u};
    std::uint64_t timeout = std::max<std::uint16_t>(state_.toval, 1);
    timeout_.schedule(state_.counter.time_of_edge(timeout));
}

std::uint16_t Wdog::count() const {
    if (!running())
        return 0;
    return static_cast<std::uint16_t>(state_.counter.edges_until(scheduler_.now()));
}

std::optional<std::uint32_t> Wdog::read(std::uint32_t offset, unsigned size) {
    return peek(offset, size);
}

std::optional<std::uint32_t> Wdog::peek(std::uint32_t offset, unsigned size) const {
    if (offset + size > kSize)
        return std::nullopt;
    return read_bytes(offset, size, [this](std::uint32_t reg) -> std::uint8_t {
        switch (reg) {
            case kCs1:
                return state_.cs1;
            case kCs2:
                return state_.cs2;
            case kCntH:
                return static_cast<std::uint8_t>(count() >> 8);
            case kCntL:
                return static_cast<std::uint8_t>(count());
            case kTovalH:
                return static_cast<std::uint8_t>(state_.toval >> 8);
            case kTovalL:
                return static_cast<std::uint8_t>(state_.toval);
            case kWinH:
                return static_cast<std::uint8_t>(state_.win >> 8);
            default:
                return static_cast<std::uint8_t>(state_.win);
        }
    });
}

bool Wdog::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (offset + size > kSize)
        return false;
    bool covers_cnt = offset <= kCntH && offset + size > kCntL;
    std::uint16_t cnt_word = 0;
    // The access takes effect as a whole: CS1, whose write closes the configuration window,
    // is written after the other configuration bytes it covers, and the counter word last.
    std::optional<std::uint8_t> cs1;
    write_bytes(offset, size, value, [&](std::uint32_t reg, std::uint8_t byte) {
        if (reg == kCs1) {
            cs1 = byte;
        } else if (reg == kCntH) {
            cnt_word = static_cast<std::uint16_t>(cnt_word | byte << 8);
        } else if (reg == kCntL) {
            cnt_word = static_cast<std::uint16_t>(cnt_word | byte);
        } else {
            write_configuration_byte(reg, byte);
        }
    });
    if (cs1)
        write_configuration_byte(kCs1, *cs1);
    if (covers_cnt) {
        write_counter(cnt_word);
    } else if (offset <= kCntL && offset + size > kCntH) {
        diagnostics_.report(scheduler_.now(),
                            "write of one byte of WDOG_CNT ignored: the refresh and unlock words "
                            "are written to CNTH and CNTL at once");
    }
    return true;
}

void Wdog::write_configuration_byte(std::uint32_t offset, std::uint8_t value) {
    if (!configuration_open()) {
        diagnostics_.report(scheduler_.now(),
                            fmt::format("write to {} while the watchdog is locked (value 0x{:X})",
                                        register_name(offset), value));
        return;
    }
    switch (offset) {
        case kCs1:
            state_.cs1 = value;
            state_.configured = true;
            state_.unlocked = false;
            start_counter();
            break;
        case kCs2:
            state_.cs2 = value & static_cast<std::uint8_t>(~kCs2Flg);  // no interrupt, no flag
            break;
        case kTovalH:
            state_.toval = static_cast<std::uint16_t>((state_.toval & 0x00FF) | value << 8);
            break;
        case kTovalL:
            state_.toval = static_cast<std::uint16_t>((state_.toval & 0xFF00) | value);
            break;
        case kWinH:
            state_.win = static_cast<std::uint16_t>((state_.win & 0x00FF) | value << 8);
            break;
        default:
            state_.win = static_cast<std::uint16_t>((state_.win & 0xFF00) | value);
            break;
    }
}

void Wdog::write_counter(std::uint16_t word) {
    std::uint16_t first = state_.first_word;
    state_.first_word = 0;
    if (first == kUnlock1 && word == kUnlock2) {
        if (state_.cs1 & kCs1Update) {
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
        if ((state_.cs2 & kCs2Win) && count() < state_.win) {
            chip_reset(fmt::format("watchdog reset: refresh at count {} before the window {}",
                                   count(), state_.win));
            return;
        }
        start_counter();
    } else if (word == kUnlock1 || word == kRefresh1) {
        state_.first_word = word;
    } else {
        chip_reset(fmt::format("watchdog reset: write of 0x{:04X} to WDOG_CNT", word));
    }
}

bool Wdog::read_is_repeatable(std::uint32_t offset, unsigned size) const {
    bool covers_cnt = offset <= kCntL && offset + size > kCntH;
    return !(covers_cnt && running());
}

void Wdog::time_out() {
    chip_reset(fmt::format("watchdog reset: time-out after {} counts", state_.toval));
}

void Wdog::chip_reset(const std::string& why) {
    diagnostics_.report(scheduler_.now(), why);
    reset_.notify();
}

}  // namespace vboard
