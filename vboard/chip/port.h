#pragma once

#include <array>
#include <cstdint>

#include "chip/pins.h"
#include "core/device.h"
#include "core/scheduler.h"
#include "core/stateful.h"

namespace vboard {

struct PortState {
    std::uint32_t ioflt0 = 0;
    std::uint32_t ioflt1 = 0;
    std::array<std::uint32_t, 3> pue{};  // PUE0..PUE2, the layouts of GPIOA..GPIOC
    std::uint32_t hdrve = 0;
};

// The port control block: the pull-up enables PUE0..PUE2 act on the pins; the
// input filters (IOFLT0/1) and high-drive enables (HDRVE) are kept as written.
class PortControl : public Device, public StatefulAs<PortState> {
  public:
    static constexpr std::uint32_t kBase = 0x40049000;
    static constexpr std::uint32_t kSize = 0x18;
    // Register offsets of the pull-up enables of GPIOA's, GPIOB's and GPIOC's pins.
    static constexpr std::uint32_t kPue0 = 0x08, kPue1 = 0x0C, kPue2 = 0x10;

    PortControl(Pins& pins, const Scheduler& scheduler);

    void reset();

    std::string_view name() const override { return "PORT"; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
    bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    std::optional<std::uint32_t> peek(std::uint32_t offset, unsigned size) const override;
    bool read_is_repeatable(std::uint32_t offset, unsigned size) const override;

  private:
    std::uint32_t& reg(std::uint32_t offset);
    const std::uint32_t& reg(std::uint32_t offset) const;
    void apply_pullups();

    Pins& pins_;
    const Scheduler& scheduler_;
};

}  // namespace vboard
