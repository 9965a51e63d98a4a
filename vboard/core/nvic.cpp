#include "nvic.h"

namespace vboard {

namespace {
constexpr std::uint32_t kIser = 0x000;
constexpr std::uint32_t kIcer = 0x080;
constexpr std::uint32_t kIspr = 0x100;
constexpr std::uint32_t kIcpr = 0x180;
constexpr std::uint32_t kIpr = 0x300;
constexpr std::uint32_t kIprEnd = 0x320;
}  // namespace

std::uint32_t Nvic::peek_word(std::uint32_t offset) const {
    switch (offset) {
        case kIser:
        case kIcer:
            return exceptions_.enabled_irqs();
        case kIspr:
        case kIcpr:
            return static_cast<std::uint32_t>(exceptions_.pending_mask() >> kExcIrq0);
        default:
            break;
    }
    if (offset >= kIpr && offset < kIprEnd) {
        const unsigned first = kExcIrq0 + (offset - kIpr);
        std::uint32_t word = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            word |= std::uint32_t{exceptions_.priority_field(first + lane)} << (8 * lane);
        }
        return word;
    }
    return 0;
}

void Nvic::write_word(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
        case kIser:
            exceptions_.enable_irqs(value);
            return;
        case kIcer:
            exceptions_.disable_irqs(value);
            return;
        case kIspr:
        case kIcpr:
            for (unsigned irq = 0; irq < kIrqCount; ++irq) {
                if (value >> irq & 1) {
                    if (offset == kIspr) {
                        exceptions_.set_pending(kExcIrq0 + irq);
                    } else {
                        exceptions_.clear_pending(kExcIrq0 + irq);
                    }
                }
            }
            return;
        default:
            break;
    }
    if (offset >= kIpr && offset < kIprEnd) {
        const unsigned first = kExcIrq0 + (offset - kIpr);
        for (unsigned lane = 0; lane < 4; ++lane) {
            exceptions_.set_priority_field(first + lane,
                                           static_cast<std::uint8_t>(value >> (8 * lane)));
        }
    }
}

std::string Nvic::register_kind(std::uint32_t offset) const {
    return offset >= kIpr && offset < kIprEnd ? "NVIC priority" : "NVIC";
}

}  // namespace vboard
