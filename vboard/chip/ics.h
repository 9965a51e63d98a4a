#pragma once

#include <cstdint>
#include <functional>

#include "chip/osc.h"
#include "core/device.h"
#include "core/diagnostics.h"
#include "core/notifier.h"
#include "core/scheduler.h"
#include "core/stateful.h"

namespace vboard {

struct IcsState {
    std::uint8_t c1 = 0;
    std::uint8_t c2 = 0;
    std::uint8_t c3 = 0;
    std::uint8_t c4 = 0;
    bool irefst = true;      // ICS_S_IREFST: the internal reference drives the FLL
    std::uint8_t clkst = 0;  // ICS_S_CLKST: 0 FLL, 1 internal reference, 2 external reference
    bool lock = false;       // ICS_S_LOCK
    std::uint64_t fll_hz = 0;
};

// The internal clock source: an FLL (factor 1280) on the internal 32768 Hz
// reference or on the crystal oscillator divided by RDIV (and by 32 in the
// high range), a selector (CLKS) of FLL, internal or external reference, and
// the divider BDIV. The status bits follow the settings after the settling
// times below; the output frequency changes when the status does.
class Ics : public Device, public StatefulAs<IcsState> {
  public:
    static constexpr std::uint32_t kBase = 0x40064000;
    static constexpr std::uint32_t kSize = 0x05;

    static constexpr std::uint64_t kInternalReferenceHz = 32768;
    static constexpr std::uint64_t kFllFactor = 1280;

    // Reset: FLL engaged on the internal reference (FEI), BDIV = 1 (divide by 2).
    static constexpr std::uint8_t kC1Reset = 0x04;
    static constexpr std::uint8_t kC2Reset = 0x20;
    static constexpr std::uint8_t kC3Reset = 0x80;  // SCTRIM: the factory trim value

    // Settling: a reference or clock switch takes effect this long after it is
    // asked for (and the reference it needs runs); the FLL locks this long after
    // its reference changes.
    static constexpr Picos kSwitchTime = 60 * kPicosPerMicro;
    static constexpr Picos kFllLockTime = 1 * kPicosPerMilli;

    Ics(Scheduler& scheduler, Diagnostics& diagnostics, const Osc& osc);

    void reset();

    std::string_view name() const override { return "ICS"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
    bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset, unsigned size) const override;
    bool read_is_repeatable(std::uint32_t offset, unsigned size) const override;

    // ICSOUTCLK: the selected clock divided by 2^BDIV.
    std::uint64_t output_hz() const;

    // The oscillator started, stopped or changed range.
    void reference_changed();

    // Told when output_hz() may have changed.
    void on_change(std::function<void()> watcher) { changed_.watch(std::move(watcher)); }

  private:
    std::uint8_t status() const;
    void write_byte(std::uint32_t offset, std::uint8_t value);
    void settle();
    void retarget_fll();
    void check_fll_range();
    void switch_reference();
    void switch_clock();
    void changed() { changed_.notify(); }

    Scheduler& scheduler_;
    Diagnostics& diagnostics_;
    const Osc& osc_;
    Timer reference_switch_{scheduler_, [this](Picos) { switch_reference(); }};
    Timer clock_switch_{scheduler_, [this](Picos) { switch_clock(); }};
    Timer lock_{scheduler_, [this](Picos) { state_.lock = true; }};
    Notifier<> changed_;
};

}  // namespace vboard
