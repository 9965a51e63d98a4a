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

// A peripheral's interrupt request output. The chip wires it to its NVIC line; unwired, its
// level goes nowhere.
class IrqOutput {
  public:
    void connect(InterruptLines& lines, unsigned irq) {
        lines_ = &lines;
        irq_ = irq;
    }
    void set(bool asserted) const {
        if (lines_) {
            lines_->set_irq_level(irq_, asserted);
        }
    }

  private:
    InterruptLines* lines_ = nullptr;
    unsigned irq_ = 0;
};

}  // namespace vboard
