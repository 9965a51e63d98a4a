#pragma once

#include <array>
#include <cstdint>

#include "interrupt_lines.h"
#include "stateful.h"

namespace vboard {

// Exception numbers of the ARMv6-M core; device interrupt n is 16 + n.
inline constexpr unsigned kExcReset = 1;
inline constexpr unsigned kExcNmi = 2;
inline constexpr unsigned kExcHardFault = 3;
inline constexpr unsigned kExcSvc = 11;
inline constexpr unsigned kExcPendSv = 14;
inline constexpr unsigned kExcSysTick = 15;
inline constexpr unsigned kExcIrq0 = 16;
inline constexpr unsigned kIrqCount = 32;
inline constexpr unsigned kExcCount = kExcIrq0 + kIrqCount;

// Priority of thread mode with nothing active: below every exception.
inline constexpr int kThreadPriority = 4;

struct ExceptionsState {
    std::uint64_t pending = 0;  // bit n: exception n pending
    std::uint64_t active = 0;   // bit n: exception n active
    std::uint32_t enabled = 0;  // bit n: device interrupt n enabled (NVIC ISER)
    std::uint32_t levels = 0;   // bit n: device interrupt line n asserted
    // The 8-bit priority field of each configurable exception; only bits 7:6 exist.
    std::array<std::uint8_t, kExcCount> priority_field{};

    bool operator==(const ExceptionsState&) const = default;
};

// Pending, active, enabled and priority state of every exception, shared by
// the NVIC and SCB registers and the core. Device lines are level-sensitive:
// a line that is asserted makes its interrupt pending, and pending again when
// its handler returns while the line is still asserted.
class Exceptions : public StatefulAs<ExceptionsState>, public InterruptLines {
  public:
    void reset();
    // Pending, active, enabled, priorities and line levels, no times: it repeats when unchanged.
    bool repeats(const std::any& earlier, const Period&) const override {
        return unchanged_since(earlier);
    }

    void set_irq_level(unsigned irq, bool asserted) override;
    bool irq_level(unsigned irq) const { return state_.levels >> irq & 1; }

    void set_pending(unsigned exception);
    void clear_pending(unsigned exception);
    bool is_pending(unsigned exception) const { return state_.pending >> exception & 1; }
    bool is_active(unsigned exception) const { return state_.active >> exception & 1; }
    std::uint64_t pending_mask() const { return state_.pending; }

    void enable_irqs(std::uint32_t mask);
    void disable_irqs(std::uint32_t mask);
    std::uint32_t enabled_irqs() const { return state_.enabled; }

    // -2 for NMI, -1 for HardFault, else 0 (most urgent) to 3.
    int priority(unsigned exception) const;
    std::uint8_t priority_field(unsigned exception) const {
        return state_.priority_field[exception];
    }
    void set_priority_field(unsigned exception, std::uint8_t field);

    // The priority the core runs at: the most urgent active exception, 0 while
    // PRIMASK is set (unless an exception more urgent than 0 is active).
    int execution_priority(bool primask) const;

    // The pending (and, for device interrupts, enabled) exception with the most
    // urgent priority, lowest number first among equals; 0 when there is none.
    unsigned highest_pending() const;
    // Whether highest_pending() would preempt at execution_priority(false) (PRIMASK aside).
    // Inline, and kept until the state changes: the core asks at every CPSIE and MSR that
    // clears PRIMASK.
    bool pending_preempts() const {
        if (preempts_ == Verdict::Unknown) {
            const unsigned n = highest_pending();
            preempts_ =
                n != 0 && priority(n) < execution_priority(false) ? Verdict::Yes : Verdict::No;
        }
        return preempts_ == Verdict::Yes;
    }

    // Entry: pending becomes active. Return: active ends; an asserted line pends again.
    void activate(unsigned exception);
    void deactivate(unsigned exception);

    // Set by every change that may let an exception be taken; the core clears it
    // after it has looked.
    bool attention() const { return attention_; }
    void clear_attention() { attention_ = false; }
    void raise_attention() { attention_ = true; }

    void restore_state(const std::any& state) override {
        StatefulAs::restore_state(state);
        attention_ = true;
        preempts_ = Verdict::Unknown;
    }

  private:
    bool attention_ = true;
    // pending_preempts() as the state stands: Unknown after every change of it.
    enum class Verdict : std::uint8_t { Unknown, No, Yes };
    mutable Verdict preempts_ = Verdict::Unknown;
};

}  // namespace vboard
