/*
 * Carries the clock settings over into status and output frequency, with delays. A register write
 * or an oscillator change runs settle(), which arms or cancels the two switch timers and retargets
 * the FLL. When a switch timer fires, the status moves, settle() runs again for whatever is still
 * outstanding, and the watchers are told.
 */
#include "chip/ics.h"

#include <fmt/format.h>

namespace vboard {

namespace {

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
    : PeripheralWith("ICS", kRegisters, scheduler, diagnostics), scheduler_(scheduler), osc_(osc) {
    reset();
}

void Ics::reset() {
    reference_switch_.cancel();
    clock_switch_.cancel();
    state_ = IcsState{};
    reset_registers();
    // 32768 × 1280 = 41,943,040 Hz, inside the FLL's range. LOCK stays clear until the timer below
    // fires.
    state_.fll_hz = kInternalReferenceHz * kFllFactor;
    lock_.schedule(scheduler_.now() + kFllLockTime);
}

std::uint64_t Ics::output_hz() const {
    std::uint64_t selected = state_.clkst == 0   ? state_.fll_hz
                             : state_.clkst == 1 ? kInternalReferenceHz
                                                 : Osc::kCrystalHz;
    // BDIV is a power of two: after reset C2 is 0x20, so the shift is 1 and 41,943,040 Hz gives
    // 20,971,520 Hz.
    return selected >> (state_.regs[kC2] >> kBdivShift);
}

std::uint8_t Ics::status() const {
    return static_cast<std::uint8_t>((state_.clkst << 2) | (state_.irefst ? kIrefst : 0) |
                                     (state_.lock ? kLockBit : 0));
}

std::uint32_t Ics::value_of(unsigned index) const {
    return index == kS ? status() : state_.regs[index];
}

// Each byte register first, then the clock follows the new settings.
void Ics::write_access(std::uint32_t offset, unsigned size, std::uint32_t value) {
    RegisterBlock::write_access(offset, size, value);
    settle();
    changed();
}

void Ics::reference_changed() {
    // The crystal is in use either as the FLL's reference or directly as the output clock.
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

    bool want_internal = (c1() & kIrefs) != 0;
    if (want_internal != state_.irefst && (want_internal || osc_.running())) {
        // A switch already on its way keeps its time, so further writes during the wait do not put
        // it off. Asking for the present reference again cancels it.
        if (!reference_switch_.scheduled()) {
            reference_switch_.schedule(at);
        }
    } else {
        reference_switch_.cancel();
    }

    unsigned want_clock = c1() >> kClksShift;
    // The reserved CLKS value starts no switch and cancels a waiting one, so the present clock
    // stays selected.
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
        // Multiplying before the shift keeps the precision. RDIV 3 in the high range gives 3 + 5 =
        // 8, so 10,240,000,000 >> 8 = 40,000,000 Hz.
        unsigned divider_log2 = ((c1() >> kRdivShift) & 7u) + (osc_.high_range() ? 5u : 0u);
        fll_hz = (Osc::kCrystalHz * kFllFactor) >> divider_log2;
    }
    // An unchanged frequency leaves both LOCK and a lock wait in progress alone, so settle() can
    // call this freely.
    if (fll_hz == state_.fll_hz)
        return;
    state_.fll_hz = fll_hz;
    state_.lock = false;
    lock_.schedule(scheduler_.now() + kFllLockTime);
    check_fll_range();
}

void Ics::check_fll_range() {
    // The range matters only while the FLL is the output clock. That is why switch_clock() checks
    // too: an FLL that was out of range before being selected is reported then.
    if (state_.clkst != 0 || (state_.fll_hz >= kFllMinHz && state_.fll_hz <= kFllMaxHz))
        return;
    diagnostics_.report(scheduler_.now(),
                        fmt::format("ICS FLL reference {} Hz outside 31250..39062 Hz "
                                    "(ICS_C1_RDIV, OSC_CR_RANGE): FLL output {} Hz",
                                    state_.fll_hz / kFllFactor, state_.fll_hz));
}

void Ics::switch_reference() {
    // Toggling suffices, since settle() keeps this timer only while the wanted reference differs
    // from the present one.
    state_.irefst = !state_.irefst;
    retarget_fll();
    settle();
    changed();
}

void Ics::switch_clock() {
    // CLKS is read now, not when the timer was armed: it may have gone from 1 to 2 during the
    // wait. settle() cancels the timer for values that cannot be selected.
    state_.clkst = static_cast<std::uint8_t>(c1() >> kClksShift);
    check_fll_range();
    settle();
    changed();
}

}  // namespace vboard
