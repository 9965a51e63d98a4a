#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "chip/osc.h"
#include "chip/peripheral.h"
#include "core/notifier.h"
#include "core/stateful.h"

namespace vboard {

struct IcsState {
    std::array<std::uint32_t, 5> regs{};
    bool irefst = true;      // ICS_S_IREFST: the internal reference drives the FLL
    std::uint8_t clkst = 0;  // ICS_S_CLKST: 0 FLL, 1 internal reference, 2 external reference
    bool lock = false;       // ICS_S_LOCK
    std::uint64_t fll_hz = 0;

    bool operator==(const IcsState&) const = default;
};

// The internal clock source: an FLL (factor 1280) on the internal 32768 Hz
// reference or on the crystal oscillator divided by RDIV (and by 32 in the
// high range), a selector (CLKS) of FLL, internal or external reference, and
// the divider BDIV. The status bits follow the settings after the settling
// times below; the output frequency changes when the status does.
class Ics : public PeripheralWith<IcsState> {
  public:
    static constexpr std::uint64_t kInternalReferenceHz = 32768;
    static constexpr std::uint64_t kFllFactor = 1280;

    // Reset: FLL engaged on the internal reference (FEI), BDIV = 1 (divide by 2).
    enum Index : unsigned { kC1, kC2, kC3, kC4, kS };
    static constexpr Register kRegisters[] = {
        {"C1", 0x00, 1, RegisterAccess::Plain, 0x04},
        {"C2", 0x01, 1, RegisterAccess::Plain, 0x20, 0xF0},
        {"C3", 0x02, 1, RegisterAccess::Plain, 0x80},        // SCTRIM: the factory trim value
        {"C4", 0x03, 1, RegisterAccess::Plain, 0x00, 0xA1},  // LOLIE, CME, SCFTRIM
        {"S", 0x04, 1, RegisterAccess::ReadOnly},
    };
    static constexpr std::uint32_t offset(Index i) { return kRegisters[i].offset; }

    // Settling: a reference or clock switch takes effect this long after it is
    // asked for (and the reference it needs runs); the FLL locks this long after
    // its reference changes.
    static constexpr Picos kSwitchTime = 60 * kPicosPerMicro;
    static constexpr Picos kFllLockTime = 1 * kPicosPerMilli;

    Ics(Scheduler& scheduler, Diagnostics& diagnostics, const Osc& osc);

    void reset() override;
    // Registers and settings only, no times: it repeats when they are unchanged.
    bool repeats(const std::any& earlier, const Period&) const override {
        return unchanged_since(earlier);
    }

    // ICSOUTCLK: the selected clock divided by 2^BDIV.
    std::uint64_t output_hz() const;

    // The oscillator started, stopped or changed range.
    void reference_changed();

    // Told when output_hz() may have changed.
    void on_change(std::function<void()> watcher) { changed_.watch(std::move(watcher)); }

  private:
    std::span<std::uint32_t> values() override { return state_.regs; }
    std::uint32_t value_of(unsigned index) const override;
    void write_access(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    std::uint8_t c1() const { return static_cast<std::uint8_t>(state_.regs[kC1]); }
    std::uint8_t status() const;
    void settle();
    void retarget_fll();
    void check_fll_range();
    void switch_reference();
    void switch_clock();
    void changed() { changed_.notify(); }

    Scheduler& scheduler_;
    const Osc& osc_;
    Timer reference_switch_{scheduler_, [this](Picos) { switch_reference(); }};
    Timer clock_switch_{scheduler_, [this](Picos) { switch_clock(); }};
    Timer lock_{scheduler_, [this](Picos) { state_.lock = true; }};
    Notifier<> changed_;
};

}  // namespace vboard
