#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chip/access_diagnostics.h"
#include "chip/clocks.h"
#include "core/device.h"
#include "core/diagnostics.h"
#include "core/register_table.h"
#include "core/scheduler.h"

namespace vboard {

// A peripheral's registers on the bus, declared as a table (core/register_table.h). The block
// does for every model what the bus asks of it:
// - an access must fall on registers of the table, every byte of it; elsewhere it is refused
//   (the bus answers with an error, the core takes HardFault);
// - behind a SIM_SCGC clock gate, an access while the gate is off is reported and refused;
// - an access narrower than a register reaches the byte lanes it covers; one wider than the
//   registers reaches each register it covers, the lowest address in the lowest byte;
// - a write to a read-only register is reported and ignored;
// - a peek reads without the read's effects; any offset is named for the access log.
// A register's value is stored in the model's state (`values()`, indexed as the table), or,
// for a model that keeps none there, given by its hooks; the hooks give registers their
// behaviour beyond plain storage.
class RegisterBlock : public Device {
  public:
    std::string_view name() const override { return name_; }
    std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) final;
    bool write(std::uint32_t offset, unsigned size, std::uint32_t value) final;
    std::optional<std::uint32_t> peek(std::uint32_t offset, unsigned size) const final;
    std::string register_name(std::uint32_t offset, unsigned size) const final;
    // Polling changes nothing unless the model says otherwise; a read the bus refuses is not
    // repeatable.
    bool read_is_repeatable(std::uint32_t offset, unsigned size) const final {
        scheduler_.settle_deferred(scheduler_.now());
        return admits(offset, size) && repeatable(offset, size);
    }
    // Settles and catches up once, and looks the register up once.
    CoreRead core_read(std::uint32_t offset, unsigned size) final;

    std::span<const Register> registers() const final { return registers_; }
    // Puts the block behind its SIM_SCGC gate, `mask` (the chip's wiring).
    void set_gate(const Clocks& clocks, std::uint32_t mask);

  protected:
    RegisterBlock(std::string name, std::span<const Register> registers, const Scheduler& scheduler,
                  Diagnostics& diagnostics);
    ~RegisterBlock() = default;

    // The stored values, one for each register of the table, in the model's state; none for
    // a model whose hooks value_of and write_register serve every register.
    virtual std::span<std::uint32_t> values() { return {}; }
    std::span<const std::uint32_t> values() const {
        return const_cast<RegisterBlock*>(this)->values();
    }
    // Every register to its reset value.
    void reset_registers();

    // Whether a read of these bytes, which the bus would take, is repeatable
    // (Device::read_is_repeatable): by default it is. The question comes before every read of
    // the core, before catch_up, so the answer is meant to be cheap.
    virtual bool repeatable(std::uint32_t offset, unsigned size) const {
        (void)offset;
        (void)size;
        return true;
    }
    // Brings what the model computes lazily up to now; called before every access, also before
    // a peek (catching up on what has happened already changes nothing a read could tell),
    // after the edges due on the lines (Scheduler::settle_deferred).
    virtual void catch_up() {}
    // What a read of register `index` returns now; by default its stored value.
    virtual std::uint32_t value_of(unsigned index) const { return values()[index]; }
    // What a read of register `index` does besides: `lanes` are the bits of it the read covers.
    virtual void after_read(unsigned index, std::uint32_t lanes) {
        (void)index;
        (void)lanes;
    }
    // A write of register `index` (never a read-only one): `value` in the register's bit
    // positions, `lanes` the bits the access covers. By default stores the covered lanes,
    // keeping the writable bits.
    virtual void write_register(unsigned index, std::uint32_t value, std::uint32_t lanes);
    // A whole write access once it is admitted; by default each register it covers in turn,
    // lowest address first.
    virtual void write_access(std::uint32_t offset, unsigned size, std::uint32_t value);

    const Scheduler& scheduler_;
    Diagnostics& diagnostics_;

  private:
    // One register's part of an access.
    struct Part {
        unsigned index;
        unsigned register_shift;  // where the part sits in the register
        unsigned access_shift;    // where it sits in the access
        std::uint32_t lanes;      // its bits in the register
    };
    struct Parts {
        std::array<Part, 4> part;
        unsigned count = 0;
        auto begin() const { return part.begin(); }
        auto end() const { return part.begin() + count; }
    };
    // The register that holds the whole access, or kNoRegister (none, or several).
    unsigned single_register(std::uint32_t offset, unsigned size) const;
    // Every byte of the access is on a register; `index` is single_register's answer.
    bool covers(std::uint32_t offset, unsigned size, unsigned index) const {
        return index != kNoRegister || covers_several(offset, size);
    }
    bool covers_several(std::uint32_t offset, unsigned size) const;
    bool gate_open() const { return !gate_ || gate_->open(); }
    // The bus would take the access now: its bytes are on registers and the gate is open.
    bool admits(std::uint32_t offset, unsigned size) const {
        return covers(offset, size, single_register(offset, size)) && gate_open();
    }
    // The read once the block has caught up: refused (and reported, behind a closed gate), or
    // the value, with the read's effects. `index` is single_register's answer.
    CoreRead take_read(std::uint32_t offset, unsigned size, unsigned index, bool repeatable);
    // The registers an access reaches; false when a byte of it is on none.
    bool split(std::uint32_t offset, unsigned size, Parts& parts) const;
    std::uint32_t compose(const Parts& parts) const;

    static constexpr std::uint8_t kNoRegister = 0xFF;

    std::string name_;
    std::span<const Register> registers_;
    std::vector<std::uint8_t> register_of_byte_;  // by offset: the table index, or kNoRegister
    std::optional<ClockGate> gate_;
};

}  // namespace vboard
