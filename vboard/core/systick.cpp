/*
 * Models a down-counter without stepping it: the anchor is a value and the core cycle at which the
 * counter held it, and both the present value and the next zero are worked out from the cycles
 * passed since. Writes of CTRL and LOAD move the anchor to the present, change the setting and
 * then reschedule the expiry, in that order. An expiry sets the flag, may pend the exception and
 * schedules its successor. The jump over repeating periods compares and moves the same anchor.
 */
#include "systick.h"

namespace vboard {

namespace {
constexpr std::uint32_t kCtrl = offset_in(SysTick::kRegisters, "CTRL");
constexpr std::uint32_t kLoad = offset_in(SysTick::kRegisters, "LOAD");
constexpr std::uint32_t kVal = offset_in(SysTick::kRegisters, "VAL");
constexpr std::uint32_t kCalib = offset_in(SysTick::kRegisters, "CALIB");
constexpr std::uint32_t kCountFlag = 1u << 16;
constexpr std::uint32_t kTickInt = 1u << 1;
constexpr std::uint32_t kCounterMask = 0xFFFFFF;
}  // namespace

SysTick::SysTick(CoreClock& clock, Scheduler& scheduler, Exceptions& exceptions,
                 Diagnostics& diagnostics)
    : PrivateRegisters(kRegisters, diagnostics, scheduler),
      clock_(clock),
      scheduler_(scheduler),
      exceptions_(exceptions) {
    // The anchor counts in cycles, but the pending expiry is held as a time, which a new rate
    // makes wrong.
    clock_.on_rate_change([this] { schedule_next(); });
}

void SysTick::reset() {
    // Clearing the state does not touch the scheduler: an expiry left pending would set the flag
    // of a stopped counter.
    expiry_.cancel();
    state_ = {};
}

bool SysTick::repeats(const std::any& earlier, const Period& period) const {
    const SysTickState& e = state_in(earlier);
    const bool moved = state_.anchor_cycle == e.anchor_cycle + period.cycles;
    if (state_.ctrl != e.ctrl || state_.count_flag != e.count_flag || state_.load != e.load ||
        state_.anchor_value != e.anchor_value || (!moved && state_.anchor_cycle != e.anchor_cycle))
        return false;
    // A stopped counter ignores the cycle count, and one anchored again exactly one period later
    // runs through the same values.
    if (!enabled() || moved)
        return true;
    // Counting on from the same anchor: past its first 0 the counter repeats every LOAD + 1.
    const std::uint64_t steps_then = clock_.cycles() - period.cycles - state_.anchor_cycle;
    // With anchor value 10 and LOAD 99 the zeros come at steps 10, 110, 210, so a period of 300
    // cycles repeats if it began at step 10 or later. With LOAD 0 the counter stays at 0, and any
    // length will do.
    return steps_then >= state_.anchor_value &&
           (state_.load == 0 || period.cycles % (std::uint64_t{state_.load} + 1) == 0);
}

void SysTick::repeat(const std::any& earlier, const Period&, std::uint64_t count) {
    // An anchor that did not move gives a difference of 0 and stays where it is.
    state_.anchor_cycle += count * (state_.anchor_cycle - state_in(earlier).anchor_cycle);
}

std::uint32_t SysTick::current_value() const {
    if (!enabled()) {
        return state_.anchor_value;
    }
    const std::uint64_t steps = clock_.cycles() - state_.anchor_cycle;
    if (steps <= state_.anchor_value) {
        return static_cast<std::uint32_t>(state_.anchor_value - steps);
    }
    if (state_.load == 0) {
        return 0;
    }
    // The step after a zero shows LOAD: anchor value 2 and LOAD 3 give 2, 1, 0, 3, 2, 1, 0 for
    // steps 0 to 6.
    const std::uint64_t k = (steps - state_.anchor_value - 1) % (std::uint64_t{state_.load} + 1);
    return static_cast<std::uint32_t>(state_.load - k);
}

void SysTick::reanchor() {
    // The value comes first, because current_value() still needs the old anchor cycle.
    state_.anchor_value = current_value();
    state_.anchor_cycle = clock_.cycles();
}

void SysTick::schedule_next() {
    expiry_.cancel();
    if (!enabled()) {
        return;
    }
    // The counter reaches 0 after anchor_value steps (if it is not 0 already),
    // then every LOAD + 1 steps.
    const std::uint64_t steps = clock_.cycles() - state_.anchor_cycle;
    std::uint64_t zero_at;
    if (state_.anchor_value > 0 && steps < state_.anchor_value) {
        zero_at = state_.anchor_value;
    } else if (state_.load == 0) {
        return;
    } else {
        const std::uint64_t period = std::uint64_t{state_.load} + 1;
        const std::uint64_t since = steps - state_.anchor_value;  // steps since the first 0
        // Strictly later than the present step, so an expiry does not schedule its own zero again:
        // with anchor value 2 and LOAD 3, step 6 is a zero and gives 2 + (4 / 4 + 1) * 4 = 10.
        zero_at = state_.anchor_value + (since / period + 1) * period;
    }
    expiry_.schedule(clock_.time_of_cycle(state_.anchor_cycle + zero_at));
}

void SysTick::expire() {
    state_.count_flag = true;
    if (state_.ctrl & kTickInt) {
        exceptions_.set_pending(kExcSysTick);
    }
    schedule_next();
}

bool SysTick::read_is_repeatable(std::uint32_t offset, unsigned) const {
    // Reading CTRL while the flag is set clears it, so a second read would differ.
    return offset == kLoad || offset == kCalib || (offset == kCtrl && !state_.count_flag) ||
           (offset == kVal && !enabled());
}

std::uint32_t SysTick::read_word(std::uint32_t offset) {
    const std::uint32_t v = peek_word(offset);
    if (offset == kCtrl) {
        state_.count_flag = false;
    }
    return v;
}

std::uint32_t SysTick::peek_word(std::uint32_t offset) const {
    switch (offset) {
        case kCtrl:
            return state_.ctrl | (state_.count_flag ? kCountFlag : 0);
        case kLoad:
            return state_.load;
        case kVal:
            return current_value();
        case kCalib:
            return kSysTickCalib;
        default:
            return 0;
    }
}

void SysTick::write_word(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
        case kCtrl:
            // Done while the old ctrl still holds: a stop keeps the value reached, and a start
            // counts on from the value held.
            reanchor();
            state_.ctrl = value & 0x7;
            schedule_next();
            return;
        case kLoad:
            reanchor();
            state_.load = value & kCounterMask;
            schedule_next();
            return;
        case kVal:
            // The written value is ignored. From an anchor of 0 the next zero is a full LOAD + 1
            // cycles away, 100 for LOAD 99.
            state_.anchor_value = 0;
            state_.anchor_cycle = clock_.cycles();
            state_.count_flag = false;
            schedule_next();
            return;
        default:
            return;
    }
}

}  // namespace vboard
