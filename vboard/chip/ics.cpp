#include "chip/ics.h"

#include <fmt/format.h>

#include "chip/access_diagnostics.h"
#include "chip/register_lanes.h"

namespace vboard {

namespace {

// Register offsets.
constexpr std::uint32_t kC1 = 0x00;
constexpr std::uint32_t kC2 = 0x01;
constexpr std::uint32_t kC3 = 0x02;
constexpr std::uint32_t kC4 = 0x03;

constexpr std::uint8_t kIrefs = 0x04;
constexpr unsigned kClksShift = 6;
constexpr unsigned kRdivShift = 3;
constexpr unsigned kBdivShift = 5;
constexpr std::uint8_t kIrefst = 0x10;
constexpr std::uint8_t kLockBit = 0x40;
constexpr unsigned kClksReserved = 3;
constexpr unsigned kClksExternal = 2;

// The FLL works for references of 31.25 kHz to 39.0625 kHz (outputs of 40 to 50 MHz).
constexpr std::uint64_t kFllMinHz = 40'000'000;
constexpr std::uint64_t kFllMaxHz = 50'000'000;

}  // namespace

Ics::Ics(Scheduler& scheduler, Diagnostics& diagnostics, const Osc& osc)
    : scheduler_(scheduler), diagnostics_(diagnostics), osc_(osc) {
    reset();
}

void Ics::reset() {
    reference_switch_.cancel();
    clock_switch_.cancel();
    state_ = IcsState{};
    state_.c1 = kC1Reset;
    state_.c2 = kC2Reset;
    state_.c3 = kC3Reset;
    state_.fll_hz = kInternalReferenceHz * kFllFactor;
    lock_.schedule(scheduler_.now() + kFllLockTime);
}

std::uint64_t Ics::output_hz() const {
    std::uint64_t selected = state_.clkst == 0   ? state_.fll_hz
                             : state_.clkst == 1 ? kInternalReferenceHz
                                                 : Osc::kCrystalHz;
    return selected >> (state_.c2 >> kBdivShift);
}

std::uint8_t Ics::status() const {
    return static_cast<std::uint8_t>((state_.clkst << 2) | (state_.irefst ? kIrefst : 0) |
                                     (state_.lock ? kLockBit : 0));
}

std::optional<std::uint32_t> Ics::read(std::uint32_t offset, unsigned size) {
    return peek(offset, size);
}

std::optional<std::uint32_t> Ics::peek(std::uint32_t offset, unsigned size) const {
    if (offset + size > kSize)
        return std::nullopt;
    return read_bytes(offset, size, [this](std::uint32_t reg) -> std::uint8_t {
        switch (reg) {
            case kC1:
                return state_.c1;
            case kC2:
                return state_.c2;
            case kC3:
                return state_.c3;
            case kC4:
                return state_.c4;
            default:
                return status();
        }
    });
}

bool Ics::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (offset + size > kSize)
        return false;
    write_bytes(offset, size, value,
                [this](std::uint32_t reg, std::uint8_t byte) { write_byte(reg, byte); });
    settle();
    changed();
    return true;
}

void Ics::write_byte(std::uint32_t offset, std::uint8_t value) {
    switch (offset) {
        case kC1:
            state_.c1 = value;
            break;
        case kC2:
            state_.c2 = value & 0xF0;
            break;
        case kC3:
            state_.c3 = value;
            break;
        case kC4:
            state_.c4 = value & 0xA1;
            break;  // LOLIE, CME, SCFTRIM
        default:
            report_read_only_write(diagnostics_, scheduler_.now(), "ICS_S", value);
            break;
    }
}

bool Ics::read_is_repeatable(std::uint32_t, unsigned) const {
    return true;
}

void Ics::reference_changed() {
    if (!osc_.running() && (!state_.irefst || state_.clkst == kClksExternal)) {
        diagnostics_.report(scheduler_.now(),
                            "ICS external reference stopped while in use: clock kept as it was");
    }
    settle();
    changed();
}

// Schedules the reference and clock switches the settings ask for, once what
// they need is running, and follows the FLL's reference.
void Ics::settle() {
    Picos at = scheduler_.now() + kSwitchTime;

    bool want_internal = (state_.c1 & kIrefs) != 0;
    if (want_internal != state_.irefst && (want_internal || osc_.running())) {
        if (!reference_switch_.scheduled()) {
            reference_switch_.schedule(at);
        }
    } else {
        reference_switch_.cancel();
    }

    unsigned want_clock = state_.c1 >> kClksShift;
    if (want_clock != state_.clkst && want_clock != kClksReserved &&
        (want_clock != kClksExternal || osc_.running())) {
        if (!clock_switch_.scheduled()) {
            clock_switch_.schedule(at);
        }
    } else {
        clock_switch_.cancel();
    }

    retarget_fll();
}

// The FLL runs at its reference × 1280. Without a reference (the external one
// stopped) it keeps its frequency. A new frequency drops LOCK until it locks.
void Ics::retarget_fll() {
    std::uint64_t fll_hz = state_.fll_hz;
    if (state_.irefst) {
        fll_hz = kInternalReferenceHz * kFllFactor;
    } else if (osc_.running()) {
        unsigned divider_log2 = ((state_.c1 >> kRdivShift) & 7u) + (osc_.high_range() ? 5u : 0u);
        fll_hz = (Osc::kCrystalHz * kFllFactor) >> divider_log2;
    }
    if (fll_hz == state_.fll_hz)
        return;
    state_.fll_hz = fll_hz;
    state_.lock = false;
    lock_.schedule(scheduler_.now() + kFllLockTime);
    check_fll_range();
}

void Ics::check_fll_range() {
    if (state_.clkst != 0 || (state_.fll_hz >= kFllMinHz && state_.fll_hz <= kFllMaxHz))
        return;
    diagnostics_.report(scheduler_.now(),
                        fmt::format("ICS FLL reference {} Hz outside 31250..39062 Hz "
                                    "(ICS_C1_RDIV, OSC_CR_RANGE): FLL output {} Hz",
                                    state_.fll_hz / kFllFactor, state_.fll_hz));
}

void Ics::switch_reference() {
    state_.irefst = !state_.irefst;
    retarget_fll();
    settle();
    changed();
}

void Ics::switch_clock() {
    state_.clkst = static_cast<std::uint8_t>(state_.c1 >> kClksShift);
    check_fll_range();
    settle();
    changed();
}

}  // namespace vboard
