#include "chip/port.h"

#include <utility>

#include "chip/register_lanes.h"

namespace vboard {

namespace {

constexpr std::uint32_t kIoflt0 = 0x00;
constexpr std::uint32_t kIoflt1 = 0x04;
constexpr std::uint32_t kHdrve = 0x14;

// Bits that exist: PUE2 carries PTI only, HDRVE eight pins.
constexpr std::uint32_t kPueMask[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0x000000FF};
constexpr std::uint32_t kHdrveMask = 0x000000FF;

}  // namespace

PortControl::PortControl(Pins& pins, const Scheduler& scheduler)
    : pins_(pins), scheduler_(scheduler) {
    reset();
}

void PortControl::reset() {
    state_ = PortState{};
    apply_pullups();
}

std::uint32_t& PortControl::reg(std::uint32_t offset) {
    return const_cast<std::uint32_t&>(std::as_const(*this).reg(offset));
}

const std::uint32_t& PortControl::reg(std::uint32_t offset) const {
    switch (offset) {
        case kIoflt0:
            return state_.ioflt0;
        case kIoflt1:
            return state_.ioflt1;
        case kHdrve:
            return state_.hdrve;
        default:
            return state_.pue[(offset - kPue0) / 4];
    }
}

std::optional<std::uint32_t> PortControl::read(std::uint32_t offset, unsigned size) {
    return peek(offset, size);
}

std::optional<std::uint32_t> PortControl::peek(std::uint32_t offset, unsigned size) const {
    if (offset + size > kSize)
        return std::nullopt;
    LaneAccess access = LaneAccess::of(offset, size);
    return access.extract(reg(access.reg));
}

bool PortControl::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (offset + size > kSize)
        return false;
    LaneAccess access = LaneAccess::of(offset, size);
    std::uint32_t& r = reg(access.reg);
    r = access.merge(r, value);
    if (access.reg == kHdrve) {
        r &= kHdrveMask;
    } else if (access.reg >= kPue0) {
        r &= kPueMask[(access.reg - kPue0) / 4];
        apply_pullups();
    }
    return true;
}

bool PortControl::read_is_repeatable(std::uint32_t, unsigned) const {
    return true;
}

void PortControl::apply_pullups() {
    for (unsigned i = 0; i < Pins::kCount; ++i) {
        pins_.set_pullup(i, (state_.pue[i / 32] >> (i % 32)) & 1u, scheduler_.now());
    }
}

}  // namespace vboard
