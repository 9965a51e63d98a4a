#include "chip/pit.h"

#include <algorithm>

#include "chip/register_lanes.h"
#include "chip/sim.h"

namespace vboard {

namespace {

constexpr std::uint32_t kMcr = 0x000;
constexpr std::uint32_t kChannels = 0x100;
constexpr std::uint32_t kChannelStride = 0x10;
constexpr std::uint32_t kLdval = 0x0;
constexpr std::uint32_t kCval = 0x4;
constexpr std::uint32_t kTctrl = 0x8;

constexpr std::uint32_t kMcrMdis = 0x02;
constexpr std::uint32_t kMcrWritable = 0x03;  // MDIS, FRZ
constexpr std::uint32_t kTen = 0x01;
constexpr std::uint32_t kTie = 0x02;
constexpr std::uint32_t kChn = 0x04;
constexpr std::uint32_t kTif = 0x01;

bool is_channel_register(std::uint32_t reg) {
    return reg >= kChannels && reg < kChannels + 2 * kChannelStride;
}

}  // namespace

Pit::Pit(Scheduler& scheduler, const Clocks& clocks, InterruptLines& irqs, Diagnostics& diagnostics)
    : scheduler_(scheduler),
      clocks_(clocks),
      irqs_(irqs),
      diagnostics_(diagnostics),
      gate_("PIT", Sim::kScgcPit, "SIM_SCGC_PIT", clocks, scheduler, diagnostics) {
    reset();
}

void Pit::reset() {
    state_ = PitState{};
    state_.mcr = kMcrReset;
    for (unsigned n = 0; n < 2; ++n) {
        timeouts_[n].cancel();
        update_irq(n);
    }
}

bool Pit::counting(unsigned n) const {
    return !(state_.mcr & kMcrMdis) && (state_.channels[n].tctrl & kTen);
}

std::uint32_t Pit::cval(unsigned n) const {
    const PitChannelState& ch = state_.channels[n];
    if (!ch.running)
        return ch.stopped_cval;
    // The reload is an event; until it has run, a count that reached 0 stays there.
    std::uint64_t elapsed = ch.clock.edges_until(scheduler_.now()) - ch.period_start;
    return static_cast<std::uint32_t>(ch.period_load -
                                      std::min<std::uint64_t>(elapsed, ch.period_load));
}

// Starts a channel that was switched on and stops one that was switched off.
void Pit::update_counting(unsigned n) {
    PitChannelState& ch = state_.channels[n];
    bool on = counting(n);
    if (on == ch.running)
        return;
    if (on) {
        ch.running = true;
        ch.clock = ClockPhase{scheduler_.now(), clocks_.bus_hz(), 1};
        ch.period_start = 0;
        ch.period_load = ch.ldval;
        schedule_timeout(n);
    } else {
        ch.stopped_cval = cval(n);
        ch.running = false;
        timeouts_[n].cancel();
    }
}

void Pit::schedule_timeout(unsigned n) {
    const PitChannelState& ch = state_.channels[n];
    Picos at = ch.clock.time_of_edge(ch.period_start + std::uint64_t{ch.period_load} + 1);
    timeouts_[n].schedule(at);
}

void Pit::time_out(unsigned n) {
    PitChannelState& ch = state_.channels[n];
    ch.period_start += std::uint64_t{ch.period_load} + 1;
    ch.period_load = ch.ldval;
    ch.tif = true;
    schedule_timeout(n);
    update_irq(n);
}

void Pit::update_irq(unsigned n) {
    const PitChannelState& ch = state_.channels[n];
    irqs_.set_irq_level(kIrqChannel0 + n, ch.tif && (ch.tctrl & kTie));
}

std::optional<std::uint32_t> Pit::register_value(std::uint32_t reg) const {
    if (reg == kMcr)
        return state_.mcr;
    if (!is_channel_register(reg))
        return std::nullopt;
    unsigned n = (reg - kChannels) / kChannelStride;
    const PitChannelState& ch = state_.channels[n];
    switch (reg % kChannelStride) {
        case kLdval:
            return ch.ldval;
        case kCval:
            return cval(n);
        case kTctrl:
            return ch.tctrl;
        default:
            return ch.tif ? kTif : 0u;
    }
}

std::optional<std::uint32_t> Pit::read(std::uint32_t offset, unsigned size) {
    LaneAccess access = LaneAccess::of(offset, size);
    std::optional<std::uint32_t> value = register_value(access.reg);
    if (!value || !gate_.admits(offset, false))
        return std::nullopt;
    return access.extract(*value);
}

std::optional<std::uint32_t> Pit::peek(std::uint32_t offset, unsigned size) const {
    LaneAccess access = LaneAccess::of(offset, size);
    std::optional<std::uint32_t> value = register_value(access.reg);
    if (!value || !gate_.open())
        return std::nullopt;
    return access.extract(*value);
}

bool Pit::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    LaneAccess access = LaneAccess::of(offset, size);
    std::optional<std::uint32_t> old = register_value(access.reg);
    if (!old || !gate_.admits(offset, true))
        return false;
    std::uint32_t merged = access.merge(*old, value);
    if (access.reg == kMcr) {
        state_.mcr = merged & kMcrWritable;
        for (unsigned n = 0; n < 2; ++n)
            update_counting(n);
        return true;
    }
    unsigned n = (access.reg - kChannels) / kChannelStride;
    PitChannelState& ch = state_.channels[n];
    switch (access.reg % kChannelStride) {
        case kLdval:
            ch.ldval = merged;
            break;
        case kCval:
            report_read_only_write(diagnostics_, scheduler_.now(),
                                   n == 0 ? "PIT_CVAL0" : "PIT_CVAL1", value);
            break;
        case kTctrl:
            if ((merged & kChn) && !(ch.tctrl & kChn) && n == 1) {
                diagnostics_.report(scheduler_.now(),
                                    "PIT_TCTRL1_CHN set: chained channels are not modelled, "
                                    "channel 1 counts the bus clock");
            }
            ch.tctrl = merged & (kTen | kTie | kChn);
            update_counting(n);
            update_irq(n);
            break;
        default:
            if (access.place(value) & kTif)
                ch.tif = false;
            update_irq(n);
            break;
    }
    return true;
}

bool Pit::read_is_repeatable(std::uint32_t offset, unsigned) const {
    std::uint32_t reg = offset & ~3u;
    if (!is_channel_register(reg) || reg % kChannelStride != kCval)
        return true;
    return !state_.channels[(reg - kChannels) / kChannelStride].running;
}

}  // namespace vboard
