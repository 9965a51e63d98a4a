#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "stateful.h"
#include "time.h"

namespace vboard {

// How much a diagnostic says about the firmware: a note is something that happens on the
// chip too and is expected (bytes lost while auto-baud detection listens at the reset
// rate); a warning is use the chip would not take kindly (a write to a read-only register, a
// lost byte); an error is the firmware gone wrong (a fault, a core stuck or asleep for ever).
enum class Severity : std::uint8_t { Note, Warning, Error };

constexpr std::string_view to_string(Severity level) {
    return level == Severity::Note ? "note" : level == Severity::Warning ? "warning" : "error";
}

// What the board reports that the chip would not take kindly: an access to a
// gated peripheral, a write to a read-only register, a lost transmit byte, a
// fault and the handler it ended in. `--strict` turns them into a failing exit.
struct Diagnostic {
    Picos at;
    std::string text;
    Severity level = Severity::Warning;
};

class Diagnostics : public StatefulAs<std::vector<Diagnostic>> {
  public:
    void report(Picos at, std::string text, Severity level = Severity::Warning) {
        state_.push_back({at, std::move(text), level});
        if (listener_)
            listener_(state_.back());
    }
    // Told of each diagnostic as it is reported.
    void on_report(std::function<void(const Diagnostic&)> listener) {
        listener_ = std::move(listener);
    }
    const std::vector<Diagnostic>& all() const { return state_; }
    bool empty() const { return state_.empty(); }

  private:
    std::function<void(const Diagnostic&)> listener_;  // wiring, not state
};

}  // namespace vboard
