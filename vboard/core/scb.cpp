/*
 * Serves word reads and writes of the system control block. Most of what it shows lives elsewhere:
 * pending bits and priorities in the shared exceptions_, the active exception number behind a
 * callback; only SCR is kept in state_. A write to ICSR or the priority registers therefore
 * changes the exception state at once, and a keyed AIRCR write can call request_reset_. Accesses
 * arrive through PrivateRegisters, which lets only whole words reach these hooks.
 */
#include "scb.h"

#include <fmt/format.h>

namespace vboard {

namespace {
// Resolved at compile time: a name absent from kRegisters would reach the throw in offset_in and
// stop the build.
constexpr std::uint32_t kCpuidOffset = offset_in(Scb::kRegisters, "CPUID");
constexpr std::uint32_t kIcsr = offset_in(Scb::kRegisters, "ICSR");
constexpr std::uint32_t kVtor = offset_in(Scb::kRegisters, "VTOR");
constexpr std::uint32_t kAircr = offset_in(Scb::kRegisters, "AIRCR");
constexpr std::uint32_t kScr = offset_in(Scb::kRegisters, "SCR");
constexpr std::uint32_t kCcr = offset_in(Scb::kRegisters, "CCR");
constexpr std::uint32_t kShpr2 = offset_in(Scb::kRegisters, "SHP[0]");
constexpr std::uint32_t kShpr3 = offset_in(Scb::kRegisters, "SHP[1]");

constexpr std::uint32_t kNmiPendSet = 1u << 31;
constexpr std::uint32_t kPendSvSet = 1u << 28;
constexpr std::uint32_t kPendSvClr = 1u << 27;
constexpr std::uint32_t kPendStSet = 1u << 26;
constexpr std::uint32_t kPendStClr = 1u << 25;
constexpr std::uint32_t kIsrPending = 1u << 22;

constexpr std::uint32_t kVectKey = 0x05FA;
constexpr std::uint32_t kVectKeyStat = 0xFA05;
constexpr std::uint32_t kSysResetReq = 1u << 2;

constexpr std::uint32_t kCcrValue = (1u << 9) | (1u << 3);  // STKALIGN, UNALIGN_TRP
constexpr std::uint32_t kScrMask = 0x16;                    // SEVONPEND, SLEEPDEEP, SLEEPONEXIT
}  // namespace

std::uint32_t Scb::peek_word(std::uint32_t offset) const {
    switch (offset) {
        case kCpuidOffset:
            return kCpuid;
        case kIcsr: {
            // With only SysTick (15) pending in thread mode, the word comes to 0x0400F000: 15 in
            // the field at bit 12, plus bit 26.
            std::uint32_t v = current_exception_() & 0x1FF;
            v |= (exceptions_.highest_pending() & 0x1FF) << 12;
            // The shift drops the system exceptions, so a pending SysTick or PendSV alone leaves
            // this flag clear.
            if (exceptions_.pending_mask() >> kExcIrq0) {
                v |= kIsrPending;
            }
            if (exceptions_.is_pending(kExcNmi)) {
                v |= kNmiPendSet;
            }
            if (exceptions_.is_pending(kExcPendSv)) {
                v |= kPendSvSet;
            }
            if (exceptions_.is_pending(kExcSysTick)) {
                v |= kPendStSet;
            }
            return v;
        }
        case kVtor:
            return 0;
        case kAircr:
            // Reads show a different key from the one a write needs, so writing back a value just
            // read is refused until its upper half is replaced.
            return kVectKeyStat << 16;
        case kScr:
            return state_.scr;
        case kCcr:
            return kCcrValue;
        case kShpr2:
            return std::uint32_t{exceptions_.priority_field(kExcSvc)} << 24;
        case kShpr3:
            return std::uint32_t{exceptions_.priority_field(kExcPendSv)} << 16 |
                   std::uint32_t{exceptions_.priority_field(kExcSysTick)} << 24;
        default:
            return 0;
    }
}

void Scb::write_word(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
        case kIcsr:
            if (value & kNmiPendSet) {
                exceptions_.set_pending(kExcNmi);
            }
            // When a word has both the set and the clear bit, set wins. The same holds for SysTick
            // below.
            if (value & kPendSvSet) {
                exceptions_.set_pending(kExcPendSv);
            } else if (value & kPendSvClr) {
                exceptions_.clear_pending(kExcPendSv);
            }
            if (value & kPendStSet) {
                exceptions_.set_pending(kExcSysTick);
            } else if (value & kPendStClr) {
                exceptions_.clear_pending(kExcSysTick);
            }
            return;
        case kAircr:
            // The key is checked before any other bit: 0x05FA0004 requests a reset, 0x00000004 is
            // only reported.
            if (value >> 16 != kVectKey) {
                diagnostics_.report(
                    scheduler_.now(),
                    fmt::format("AIRCR write without VECTKEY ignored: 0x{:08x}", value));
                return;
            }
            if (value & kSysResetReq) {
                request_reset_();
            }
            return;
        case kScr:
            state_.scr = value & kScrMask;
            return;
        case kShpr2:
            exceptions_.set_priority_field(kExcSvc, static_cast<std::uint8_t>(value >> 24));
            return;
        case kShpr3:
            // One word carries both priorities, so software changing one must write the other's
            // current value along with it.
            exceptions_.set_priority_field(kExcPendSv, static_cast<std::uint8_t>(value >> 16));
            exceptions_.set_priority_field(kExcSysTick, static_cast<std::uint8_t>(value >> 24));
            return;
        default:
            return;  // CPUID, VTOR and CCR are fixed
    }
}

}  // namespace vboard
