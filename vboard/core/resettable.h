#pragma once

namespace vboard {

// A part of the board that the chip's reset (power-on, SYSRESETREQ) puts back
// into its reset state. Time goes on; RAM keeps its contents.
class Resettable {
  public:
    virtual void reset() = 0;

  protected:
    ~Resettable() = default;
};

}  // namespace vboard
