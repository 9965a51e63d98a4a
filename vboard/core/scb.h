#pragma once

#include <functional>

#include "exceptions.h"
#include "private_registers.h"
#include "resettable.h"

namespace vboard {

inline constexpr std::uint32_t kScbBase = 0xE000ED00;
inline constexpr std::uint32_t kScbSize = 0x24;
inline constexpr std::uint32_t kCpuid = 0x410CC601;  // Cortex-M0+ r0p1

struct ScbState {
    std::uint32_t scr = 0;

    bool operator==(const ScbState&) const = default;
};

// The system control block: CPUID (0x00), ICSR (0x04), VTOR (0x08, reads 0: the
// vector table stays at 0), AIRCR (0x0C), SCR (0x10, stored, no sleep effect),
// CCR (0x14, fixed: STKALIGN and UNALIGN_TRP), SHPR2 (0x1C, SVCall) and SHPR3
// (0x20, PendSV and SysTick).
class Scb : public PrivateRegisters, public StatefulAs<ScbState>, public Resettable {
  public:
    static constexpr Register kRegisters[] = {
        {"CPUID", 0x00, 4}, {"ICSR", 0x04, 4}, {"VTOR", 0x08, 4},   {"AIRCR", 0x0C, 4},
        {"SCR", 0x10, 4},   {"CCR", 0x14, 4},  {"SHP[0]", 0x1C, 4}, {"SHP[1]", 0x20, 4},
    };

    // `current_exception` gives the core's IPSR (VECTACTIVE); `request_reset` is
    // called on a write of SYSRESETREQ with the right key.
    Scb(Exceptions& exceptions, Diagnostics& diagnostics, const Scheduler& scheduler,
        std::function<unsigned()> current_exception, std::function<void()> request_reset)
        : PrivateRegisters(kRegisters, diagnostics, scheduler),
          exceptions_(exceptions),
          current_exception_(std::move(current_exception)),
          request_reset_(std::move(request_reset)) {}

    std::string_view name() const override { return "SCB"; }
    const Stateful* state_part() const override { return this; }
    bool read_is_repeatable(std::uint32_t, unsigned) const override { return true; }
    void reset() override { state_ = {}; }
    // SCR only, no times: it repeats when unchanged.
    bool repeats(const std::any& earlier, const Period&) const override {
        return unchanged_since(earlier);
    }

  private:
    std::uint32_t peek_word(std::uint32_t offset) const override;
    void write_word(std::uint32_t offset, std::uint32_t value) override;

    Exceptions& exceptions_;
    std::function<unsigned()> current_exception_;
    std::function<void()> request_reset_;
};

}  // namespace vboard
