#pragma once

#include <string>
#include <vector>

#include "stateful.h"
#include "time.h"

namespace vboard {

// What the board reports that the chip would not take kindly: an access to a
// gated peripheral, a write to a read-only register, a lost transmit byte, a
// fault and the handler it ended in. `--strict` turns any of them into a
// failing exit.
struct Diagnostic {
    Picos at;
    std::string text;
};

class Diagnostics : public StatefulAs<std::vector<Diagnostic>> {
  public:
    void report(Picos at, std::string text) { state_.push_back({at, std::move(text)}); }
    const std::vector<Diagnostic>& all() const { return state_; }
    bool empty() const { return state_.empty(); }
};

}  // namespace vboard
