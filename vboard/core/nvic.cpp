#include "nvic.h"

namespace vboard {

namespace {
constexpr std::uint32_t kIser = offset_in(Nvic::kRegisters, "ISER");
constexpr std::uint32_t kIcer = offset_in(Nvic::kRegisters, "ICER");
constexpr std::uint32_t kIspr = offset_in(Nvic::kRegisters, "ISPR");
constexpr std::uint32_t kIcpr = offset_in(Nvic::kRegisters, "ICPR");
constexpr std::uint32_t kIpr = offset_in(Nvic::kRegisters, "IP[0]");
constexpr std::uint32_t kIprEnd = offset_in(Nvic::kRegisters, "IP[7]") + 4;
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
