#pragma once

#include <cstdint>
#include <vector>

#include "device.h"

namespace vboard {

// Where register blocks may be attached: the peripheral space of the SKEAZ128
// and the core's private peripheral bus (SysTick, NVIC, SCB).
inline constexpr std::uint32_t kPeripheralBase = 0x40000000;
inline constexpr std::uint32_t kPeripheralEnd = 0x40100000;
inline constexpr std::uint32_t kPrivateBase = 0xE000E000;
inline constexpr std::uint32_t kPrivateEnd = 0xE000F000;

struct BusAttachment {
    std::uint32_t base;
    std::uint32_t size;
    Device* device;
};

// The register blocks by address. An address no block covers is unmapped: an
// access there is a bus error.
class Bus {
  public:
    // Throws std::invalid_argument for a block outside the two spaces above or
    // overlapping one already attached.
    void attach(std::uint32_t base, std::uint32_t size, Device& device);

    // The block holding `address`, or nullptr.
    const BusAttachment* find(std::uint32_t address) const {
        if (last_ && address - last_->base < last_->size) {
            return last_;
        }
        for (const BusAttachment& a : attachments_) {
            if (address - a.base < a.size) {
                last_ = &a;
                return &a;
            }
        }
        return nullptr;
    }
    const std::vector<BusAttachment>& attachments() const { return attachments_; }

  private:
    std::vector<BusAttachment> attachments_;
    mutable const BusAttachment* last_ = nullptr;
};

}  // namespace vboard
