#pragma once

#include "exceptions.h"
#include "private_registers.h"

namespace vboard {

inline constexpr std::uint32_t kNvicBase = 0xE000E100;
inline constexpr std::uint32_t kNvicSize = 0x320;

// The NVIC's registers for the 32 device interrupts: ISER (0x000), ICER (0x080),
// ISPR (0x100), ICPR (0x180) and IPR0..7 (0x300..0x31C). Other offsets of the
// block read as 0 and ignore writes.
class Nvic : public PrivateRegisters {
  public:
    static constexpr Register kRegisters[] = {
        {"ISER", 0x000, 4},  {"ICER", 0x080, 4},  {"ISPR", 0x100, 4},  {"ICPR", 0x180, 4},
        {"IP[0]", 0x300, 4}, {"IP[1]", 0x304, 4}, {"IP[2]", 0x308, 4}, {"IP[3]", 0x30C, 4},
        {"IP[4]", 0x310, 4}, {"IP[5]", 0x314, 4}, {"IP[6]", 0x318, 4}, {"IP[7]", 0x31C, 4},
    };

    Nvic(Exceptions& exceptions, Diagnostics& diagnostics, const Scheduler& scheduler)
        : PrivateRegisters(kRegisters, diagnostics, scheduler), exceptions_(exceptions) {}

    std::string_view name() const override { return "NVIC"; }
    bool read_is_repeatable(std::uint32_t, unsigned) const override { return true; }
    const Stateful* state_part() const override { return &exceptions_; }

  private:
    std::uint32_t peek_word(std::uint32_t offset) const override;
    void write_word(std::uint32_t offset, std::uint32_t value) override;
    std::string register_kind(std::uint32_t offset) const override;

    Exceptions& exceptions_;
};

}  // namespace vboard
