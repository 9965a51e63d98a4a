/*
 * Models the timer channels without an event per tick: a running channel's count is worked out
 * from the bus clock edges since its period began, and only the end of a period is an event.
 * Writes to MCR or TCTRL start and stop channels through update_counting(). Each timeout begins
 * the next period, sets the flag and schedules its successor, while update_irq() derives the
 * request from flag and enable bit.
 */
#include "chip/pit.h"

#include <algorithm>

namespace vboard {

namespace {

constexpr std::uint32_t kMcrMdis = 0x02;
constexpr std::uint32_t kTen = 0x01;
constexpr std::uint32_t kTie = 0x02;
constexpr std::uint32_t kChn = 0x04;
constexpr std::uint32_t kTif = 0x01;

}  // namespace

Pit::Pit(Scheduler& scheduler, const Clocks& clocks, Diagnostics& diagnostics)
    : PeripheralWith("PIT", kRegisters, scheduler, diagnostics),
      scheduler_(scheduler),
      clocks_(clocks) {
    reset();
}

void Pit::reset() {
    state_ = PitState{};
    reset_registers();
    for (unsigned n = 0; n < 2; ++n) {
        timeouts_[n].cancel();
        // Comes after the registers are reset, so a request still raised is withdrawn.
        update_irq(n);
    }
}

bool Pit::repeats(const std::any& earlier, const Period& period) const {
    // The comparison uses a copy in which each running channel's period starts one repeat period
    // earlier. If that matches the earlier state in full, nothing but time has moved.
    PitState moved_back = state_;
    for (PitChannelState& ch : moved_back.channels) {
        if (!ch.running)
            continue;
        const auto start = ch.clock.edge_before(ch.period_start, period.time);
        if (!start)
            return false;
        ch.period_start = *start;
    }
    return moved_back == state_in(earlier);
}

void Pit::repeat(const std::any& earlier, const Period&, std::uint64_t count) {
    const PitState& e = state_in(earlier);
    for (std::size_t n = 0; n < state_.channels.size(); ++n) {
        std::uint64_t& start = state_.channels[n].period_start;
        // Each repeat advances the start by the same number of edges: from 400 to 1000, three more
        // repeats give 1000 + 3 × 600 = 2800. A stopped channel has a difference of 0.
        start += count * (start - e.channels[n].period_start);
    }
}

bool Pit::counting(unsigned n) const {
    return !(state_.regs[kMcr] & kMcrMdis) && (channel_register(n, kTctrl0) & kTen);
}

std::uint32_t Pit::cval(unsigned n) const {
    const PitChannelState& ch = state_.channels[n];
    if (!ch.running)
        return ch.stopped_cval;
    // The reload is an event; until it has run, a count that reached 0 stays there.
    std::uint64_t elapsed = ch.clock.edges_until(scheduler_.now()) - ch.period_start;
    // With a load of 99, 30 edges leave 69. The minimum keeps the unsigned difference from
    // wrapping after 99.
    return static_cast<std::uint32_t>(ch.period_load -
                                      std::min<std::uint64_t>(elapsed, ch.period_load));
}

// Starts a channel that was switched on and stops one that was switched off.
void Pit::update_counting(unsigned n) {
    PitChannelState& ch = state_.channels[n];
    bool on = counting(n);
    // Writing TEN again to a running channel does not restart its period.
    if (on == ch.running)
        return;
    if (on) {
        ch.running = true;
        // Edges are numbered from this moment at the present bus frequency, hence the period start
        // of 0.
        ch.clock = ClockPhase{scheduler_.now(), clocks_.bus_hz(), 1};
        ch.period_start = 0;
        ch.period_load = channel_register(n, kLdval0);
        schedule_timeout(n);
    } else {
        // Must precede clearing running, after which cval() would return the old stopped value.
        ch.stopped_cval = cval(n);
        ch.running = false;
        timeouts_[n].cancel();
    }
}

void Pit::schedule_timeout(unsigned n) {
    const PitChannelState& ch = state_.channels[n];
    // A period lasts one edge more than its load: 99 means 100 edges. The sum is 64 bits wide so
    // that a load of 0xFFFFFFFF does not wrap to 0.
    Picos at = ch.clock.time_of_edge(ch.period_start + std::uint64_t{ch.period_load} + 1);
    timeouts_[n].schedule(at);
}

void Pit::time_out(unsigned n) {
    PitChannelState& ch = state_.channels[n];
    // Advances by the load of the period just ended, before the new one replaces it. Counting in
    // edges rather than from the current time keeps periods from drifting.
    ch.period_start += std::uint64_t{ch.period_load} + 1;
    ch.period_load = channel_register(n, kLdval0);
    channel_register(n, kTflg0) = kTif;
    schedule_timeout(n);
    update_irq(n);
}

void Pit::update_irq(unsigned n) {
    irq_[n].set(channel_register(n, kTflg0) && (channel_register(n, kTctrl0) & kTie));
}

std::uint32_t Pit::value_of(unsigned index) const {
    // Reduces the index to its place within a channel's group, so one test finds CVAL of either
    // channel. MCR belongs to no group and is excluded first.
    if (index != kMcr && (index - kLdval0) % kChannelRegisters == kCval0 - kLdval0)
        return cval((index - kLdval0) / kChannelRegisters);
    return state_.regs[index];
}

void Pit::write_register(unsigned index, std::uint32_t value, std::uint32_t lanes) {
    if (index == kMcr) {
        RegisterBlock::write_register(index, value, lanes);
        for (unsigned n = 0; n < 2; ++n)
            update_counting(n);
        return;
    }
    const unsigned n = (index - kLdval0) / kChannelRegisters;
    switch (static_cast<Index>(kLdval0 + (index - kLdval0) % kChannelRegisters)) {
        case kTctrl0: {
            const std::uint32_t before = channel_register(n, kTctrl0);
            // Joins the written lanes with the old bits to see CHN as it will be, and reports only
            // its change from 0 to 1.
            if ((((before & ~lanes) | value) & kChn) && !(before & kChn) && n == 1) {
                diagnostics_.report(scheduler_.now(),
                                    "PIT_TCTRL1_CHN set: chained channels are not modelled, "
                                    "channel 1 counts the bus clock");
            }
            RegisterBlock::write_register(index, value, lanes);
            update_counting(n);
            // TIE may have changed while the flag was set, which raises or drops the request at
            // once.
            update_irq(n);
            break;
        }
        case kTflg0:
            // Writing 1 clears the flag; writing 0 leaves it.
            if (value & kTif)
                channel_register(n, kTflg0) = 0;
            update_irq(n);
            break;
        default:  // LDVAL
            // A running period keeps its load; time_out() or the next start picks up the new
            // value.
            RegisterBlock::write_register(index, value, lanes);
            break;
    }
}

bool Pit::repeatable(std::uint32_t offset, unsigned) const {
    for (unsigned n = 0; n < 2; ++n) {
        // A running channel's CVAL changes with time and without an event. Masking the low two
        // bits catches byte and halfword reads inside the register.
        if ((offset & ~3u) == kRegisters[kCval0 + n * kChannelRegisters].offset)
            return !state_.channels[n].running;
    }
    return true;
}

}  // namespace vboard
