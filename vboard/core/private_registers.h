#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device.h"
#include "diagnostics.h"
#include "register_table.h"
#include "scheduler.h"

namespace vboard {

// A register block of the core's private peripheral bus. Its registers are
// word-access only: a byte or halfword access is reported and has no effect
// (a read returns 0).
class PrivateRegisters : public Device {
  public:
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) final;
    bool write(std::uint32_t offset, unsigned size, std::uint32_t value) final;
    std::optional<std::uint32_t> peek(std::uint32_t offset, unsigned size) const final;
    std::string register_name(std::uint32_t offset, unsigned size) const final {
        return register_name_in(registers_, name(), offset, size);
    }
    std::span<const Register> registers() const final { return registers_; }

  protected:
    // `registers`: the block's registers by name, for the access log.
    PrivateRegisters(std::span<const Register> registers, Diagnostics& diagnostics,
                     const Scheduler& scheduler)
        : diagnostics_(diagnostics), scheduler_(scheduler), registers_(registers) {}
    ~PrivateRegisters() = default;

    // The register's value; read_word adds what a read does besides (by default nothing).
    virtual std::uint32_t peek_word(std::uint32_t offset) const = 0;
    virtual std::uint32_t read_word(std::uint32_t offset) { return peek_word(offset); }
    virtual void write_word(std::uint32_t offset, std::uint32_t value) = 0;
    // What the diagnostic of a sub-word access calls the register at `offset`.
    virtual std::string register_kind(std::uint32_t) const { return std::string(name()); }

    Diagnostics& diagnostics_;
    const Scheduler& scheduler_;

  private:
    std::span<const Register> registers_;
    void report_sub_word(std::uint32_t offset, unsigned size, bool write);
};

}  // namespace vboard
