/*
 * Registers a device's register block on the bus once it is known to lie wholly inside one of the
 * two spaces and to share no address with a block attached before.
 */
#include "bus.h"

#include <fmt/format.h>

#include <stdexcept>

namespace vboard {

namespace {
// In 32 bits a block at 0xE000E000 of size 0x20000000 would wrap to the end 0xE000 and pass.
bool inside(std::uint64_t base, std::uint64_t size, std::uint64_t begin, std::uint64_t end) {
    return base >= begin && base + size <= end;
}
}  // namespace

void Bus::attach(std::uint32_t base, std::uint32_t size, Device& device) {
    if (size == 0 || !(inside(base, size, kPeripheralBase, kPeripheralEnd) ||
                       inside(base, size, kPrivateBase, kPrivateEnd))) {
        throw std::invalid_argument(
            fmt::format("cannot attach {} at 0x{:08x} (size 0x{:x}): outside the peripheral space",
                        device.name(), base, size));
    }
    for (const BusAttachment& a : attachments_) {
        if (std::uint64_t{base} < std::uint64_t{a.base} + a.size &&
            std::uint64_t{a.base} < std::uint64_t{base} + size) {
            throw std::invalid_argument(fmt::format("cannot attach {} at 0x{:08x}: overlaps {}",
                                                    device.name(), base, a.device->name()));
        }
    }
    // push_back may move the elements, which would leave the pointer cached by find() dangling.
    last_ = nullptr;
    attachments_.push_back({base, size, &device});
}

}  // namespace vboard
