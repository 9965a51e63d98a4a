#pragma once

#include "core_clock.h"
#include "exceptions.h"
#include "private_registers.h"
#include "resettable.h"

namespace vboard {

inline constexpr std::uint32_t kSysTickBase = 0xE000E010;
inline constexpr std::uint32_t kSysTickSize = 0x10;
// CALIB: no reference clock (NOREF), no exact 10 ms count (SKEW), TENMS 0.
inline constexpr std::uint32_t kSysTickCalib = 0xC0000000;

struct SysTickState {
    std::uint32_t ctrl = 0;  // ENABLE, TICKINT, CLKSOURCE as written
    bool count_flag = false;
    std::uint32_t load = 0;
    // The counter held `anchor_value` at core cycle `anchor_cycle`; while the
    // counter is stopped it holds `anchor_value`.
    std::uint64_t anchor_cycle = 0;
    std::uint32_t anchor_value = 0;

    bool operator==(const SysTickState&) const = default;
};

// The SysTick timer: a 24-bit down-counter at the core clock (both CLKSOURCE
// settings count the core clock). Reaching 0 sets COUNTFLAG and, with TICKINT,
// pends the SysTick exception; the next cycle reloads LOAD, so a period is
// LOAD + 1 cycles. The counter is not stepped: its value is computed from the
// core's cycle count, and each expiry is an event on the scheduler.
class SysTick : public PrivateRegisters, public StatefulAs<SysTickState>, public Resettable {
  public:
    static constexpr Register kRegisters[] = {
        {"CTRL", 0x0, 4}, {"LOAD", 0x4, 4}, {"VAL", 0x8, 4}, {"CALIB", 0xC, 4}};

    SysTick(CoreClock& clock, Scheduler& scheduler, Exceptions& exceptions,
            Diagnostics& diagnostics);

    std::string_view name() const override { return "SysTick"; }
    const Stateful* state_part() const override { return this; }
    // CTRL is repeatable while COUNTFLAG is clear (only an expiry sets it); VAL
    // changes with every cycle.
    bool read_is_repeatable(std::uint32_t offset, unsigned size) const override;
    void reset() override;
    // Counting, it repeats when it was re-anchored one period later, or not at all with a whole
    // number of reloads in the period.
    bool repeats(const std::any& earlier, const Period& period) const override;
    void repeat(const std::any& earlier, const Period& period, std::uint64_t count) override;

    std::uint32_t current_value() const;
    // ENABLE and TICKINT set: reaching 0 will raise the SysTick exception.
    bool raises_exceptions() const { return (state_.ctrl & 0x3) == 0x3; }

  private:
    std::uint32_t peek_word(std::uint32_t offset) const override;
    std::uint32_t read_word(std::uint32_t offset) override;  // a read of CTRL clears COUNTFLAG
    void write_word(std::uint32_t offset, std::uint32_t value) override;

    bool enabled() const { return state_.ctrl & 1; }
    void reanchor();  // freeze the present value at the present cycle
    void schedule_next();
    void expire();

    CoreClock& clock_;
    Scheduler& scheduler_;
    Exceptions& exceptions_;
    Timer expiry_{scheduler_, [this](Picos) { expire(); }, this};
};

}  // namespace vboard
