/*
 * Keeps exceptions as bit masks, exception n at bit n and device interrupt n at bit 16 + n, and
 * picks the one to take next. A pending bit set by a line edge or by software moves to active on
 * entry and ends on return. Methods that change pending, active, enabled or priority state also
 * reset preempts_, or pending_preempts() would answer from stale state.
 */
#include "exceptions.h"

#include <bit>

namespace vboard {

namespace {
constexpr std::uint64_t bit(unsigned n) {
    return std::uint64_t{1} << n;
}
}  // namespace

void Exceptions::reset() {
    const std::uint32_t levels = state_.levels;  // the lines belong to the devices
    state_ = {};
    state_.levels = levels;
    // A line held high across the reset gives no new rising edge, so its interrupt must be pended
    // here. With levels 0x5, bits 16 and 18 become pending.
    state_.pending = std::uint64_t{levels} << kExcIrq0;
    attention_ = true;
    preempts_ = Verdict::Unknown;
}

void Exceptions::set_irq_level(unsigned irq, bool asserted) {
    if (irq >= kIrqCount) {
        return;
    }
    const std::uint32_t mask = std::uint32_t{1} << irq;
    if (asserted) {
        if (!(state_.levels & mask)) {  // a rising edge pends, active or not
            set_pending(kExcIrq0 + irq);
        }
        state_.levels |= mask;
    } else {
        state_.levels &= ~mask;
    }
}

void Exceptions::set_pending(unsigned exception) {
    state_.pending |= bit(exception);
    attention_ = true;
    preempts_ = Verdict::Unknown;
}

void Exceptions::clear_pending(unsigned exception) {
    preempts_ = Verdict::Unknown;
    // While the handler is active the bit stays clear, and deactivate() pends it again if the line
    // is still high.
    state_.pending &= ~bit(exception);
    // A level-sensitive line still asserted is sampled again at once.
    if (exception >= kExcIrq0 && irq_level(exception - kExcIrq0) && !is_active(exception)) {
        state_.pending |= bit(exception);
    }
}

void Exceptions::enable_irqs(std::uint32_t mask) {
    state_.enabled |= mask;
    attention_ = true;
    preempts_ = Verdict::Unknown;
}

void Exceptions::disable_irqs(std::uint32_t mask) {
    state_.enabled &= ~mask;
    preempts_ = Verdict::Unknown;
}

int Exceptions::priority(unsigned exception) const {
    if (exception == kExcNmi) {
        return -2;
    }
    if (exception == kExcHardFault) {
        return -1;
    }
    return state_.priority_field[exception] >> 6;
}

void Exceptions::set_priority_field(unsigned exception, std::uint8_t field) {
    // Writing 0xFF stores 0xC0, which priority() turns into 3.
    state_.priority_field[exception] = field & 0xC0;
    attention_ = true;
    preempts_ = Verdict::Unknown;
}

int Exceptions::execution_priority(bool primask) const {
    int level = kThreadPriority;
    for (std::uint64_t a = state_.active; a != 0; a &= a - 1) {
        const int p = priority(static_cast<unsigned>(std::countr_zero(a)));
        if (p < level) {
            level = p;
        }
    }
    if (primask && level > 0) {
        level = 0;
    }
    return level;
}

unsigned Exceptions::highest_pending() const {
    // Exceptions below 16 have no enable bit here, so the low 16 bits of the mask are always set.
    const std::uint64_t candidates =
        state_.pending & ((std::uint64_t{state_.enabled} << kExcIrq0) | (bit(kExcIrq0) - 1));
    unsigned best = 0;
    int best_priority = kThreadPriority + 1;
    // Bits are visited from the lowest up and only a strictly smaller priority replaces best, so
    // exception 16 wins over 18 at equal priority.
    for (std::uint64_t c = candidates; c != 0; c &= c - 1) {
        const unsigned n = static_cast<unsigned>(std::countr_zero(c));
        const int p = priority(n);
        if (p < best_priority) {
            best = n;
            best_priority = p;
        }
    }
    return best;
}

void Exceptions::activate(unsigned exception) {
    state_.active |= bit(exception);
    state_.pending &= ~bit(exception);
    preempts_ = Verdict::Unknown;
}

void Exceptions::deactivate(unsigned exception) {
    state_.active &= ~bit(exception);
    if (exception >= kExcIrq0 && irq_level(exception - kExcIrq0)) {
        state_.pending |= bit(exception);
    }
    attention_ = true;
    preempts_ = Verdict::Unknown;
}

}  // namespace vboard
