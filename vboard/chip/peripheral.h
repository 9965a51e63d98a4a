#pragma once

#include <span>

#include "chip/register_block.h"
#include "core/interrupt_lines.h"
#include "core/resettable.h"
#include "core/stateful.h"

namespace vboard {

// A peripheral model as the chip sees it: its registers on the bus, its state in snapshots,
// its part of the chip's reset, and its interrupt request outputs, which the chip wires to
// consecutive NVIC lines. The chip's list (chip/skeaz128.cpp) places each instance.
class Peripheral : public RegisterBlock, public Resettable {
  public:
    virtual Stateful& snapshot_part() = 0;
    virtual std::span<IrqOutput> irq_outputs() { return {}; }

  protected:
    using RegisterBlock::RegisterBlock;
    ~Peripheral() = default;
};

// The usual peripheral: every mutable field in one struct, `State`.
template <class State>
class PeripheralWith : public Peripheral, public StatefulAs<State> {
  public:
    Stateful& snapshot_part() override { return *this; }
    const Stateful* state_part() const override { return this; }

  protected:
    using Peripheral::Peripheral;
    ~PeripheralWith() = default;
};

}  // namespace vboard
