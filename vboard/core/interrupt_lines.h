#pragma once

namespace vboard {

// The device interrupt lines into the NVIC. Lines are level-sensitive: while a
// line is asserted the interrupt is pending (again after each exception return).
class InterruptLines {
  public:
    virtual void set_irq_level(unsigned irq, bool asserted) = 0;

  protected:
    ~InterruptLines() = default;
};

}  // namespace vboard
