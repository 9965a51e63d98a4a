#include "chip/sim.h"

#include "chip/access_diagnostics.h"
#include "chip/register_lanes.h"

namespace vboard {

namespace {

constexpr std::uint32_t kSrsid = 0x00;
constexpr std::uint32_t kSopt0 = 0x04;
constexpr std::uint32_t kSopt1 = 0x08;
constexpr std::uint32_t kPinsel = 0x0C;
constexpr std::uint32_t kPinsel1 = 0x10;
constexpr std::uint32_t kScgc = 0x14;
constexpr std::uint32_t kUuidl = 0x18;
constexpr std::uint32_t kUuidml = 0x1C;
constexpr std::uint32_t kUuidmh = 0x20;
constexpr std::uint32_t kClkdiv = 0x24;

constexpr std::uint32_t kClkdivWritable = 0x31100000;  // OUTDIV1, OUTDIV2, OUTDIV3

// The chip's unique identification number, as this board's chip reports it.
constexpr std::uint32_t kUuid[3] = {0x4B454131, 0x32385641, 0x00000042};

const char* read_only_name(std::uint32_t reg) {
    switch (reg) {
        case kSrsid:
            return "SIM_SRSID";
        case kUuidl:
            return "SIM_UUIDL";
        case kUuidml:
            return "SIM_UUIDML";
        case kUuidmh:
            return "SIM_UUIDMH";
        default:
            return nullptr;
    }
}

}  // namespace

Sim::Sim(const Scheduler& scheduler, Diagnostics& diagnostics)
    : scheduler_(scheduler), diagnostics_(diagnostics) {
    reset();
}

void Sim::reset() {
    state_ = SimState{};
    state_.sopt0 = kSopt0Reset;
    state_.scgc = kScgcReset;
    state_.clkdiv = kClkdivReset;
}

std::uint32_t Sim::register_value(std::uint32_t reg) const {
    switch (reg) {
        case kSrsid:
            return kSrsidValue;
        case kSopt0:
            return state_.sopt0;
        case kSopt1:
            return state_.sopt1;
        case kPinsel:
            return state_.pinsel;
        case kPinsel1:
            return state_.pinsel1;
        case kScgc:
            return state_.scgc;
        case kUuidl:
            return kUuid[0];
        case kUuidml:
            return kUuid[1];
        case kUuidmh:
            return kUuid[2];
        default:
            return state_.clkdiv;
    }
}

std::optional<std::uint32_t> Sim::read(std::uint32_t offset, unsigned size) {
    return peek(offset, size);
}

std::optional<std::uint32_t> Sim::peek(std::uint32_t offset, unsigned size) const {
    if (offset + size > kSize)
        return std::nullopt;
    LaneAccess access = LaneAccess::of(offset, size);
    return access.extract(register_value(access.reg));
}

bool Sim::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (offset + size > kSize)
        return false;
    LaneAccess access = LaneAccess::of(offset, size);
    if (const char* reg = read_only_name(access.reg)) {
        report_read_only_write(diagnostics_, scheduler_.now(), reg, value);
        return true;
    }
    switch (access.reg) {
        case kSopt0:
            state_.sopt0 = access.merge(state_.sopt0, value);
            break;
        case kScgc:
            state_.scgc = access.merge(state_.scgc, value);
            break;
        case kClkdiv:
            state_.clkdiv = access.merge(state_.clkdiv, value) & kClkdivWritable;
            clock_changed_.notify();
            break;
        default:
            std::uint32_t& reg = access.reg == kSopt1    ? state_.sopt1
                                 : access.reg == kPinsel ? state_.pinsel
                                                         : state_.pinsel1;
            reg = access.merge(reg, value);
            routing_changed_.notify();
            break;
    }
    return true;
}

bool Sim::read_is_repeatable(std::uint32_t, unsigned) const {
    return true;
}

}  // namespace vboard
