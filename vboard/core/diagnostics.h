#pragma once

#include <array>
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

struct DiagnosticsState {
    std::vector<Diagnostic> kept;           // the first Diagnostics::kKept
    std::array<std::uint64_t, 3> counts{};  // of each Severity, kept or not

    bool operator==(const DiagnosticsState&) const = default;
};

// The diagnostics of a run: the first kKept in full, every one counted by its level, so that a
// board that reports the same fault over and over keeps its memory bounded. A listener hears
// each one as it is reported.
class Diagnostics : public StatefulAs<DiagnosticsState> {
  public:
    static constexpr std::size_t kKept = 1000;

    void report(Picos at, std::string text, Severity level = Severity::Warning) {
        state_.counts[static_cast<std::size_t>(level)] += 1;
        Diagnostic d{at, std::move(text), level};
        if (listener_)
            listener_(d);
        if (state_.kept.size() < kKept)
            state_.kept.push_back(std::move(d));
    }
    // Told of each diagnostic as it is reported.
    void on_report(std::function<void(const Diagnostic&)> listener) {
        listener_ = std::move(listener);
    }
    const std::vector<Diagnostic>& all() const { return state_.kept; }  // those kept
    std::uint64_t count() const { return state_.counts[0] + state_.counts[1] + state_.counts[2]; }
    std::uint64_t count(Severity level) const {
        return state_.counts[static_cast<std::size_t>(level)];
    }
    bool empty() const { return count() == 0; }

  private:
    std::function<void(const Diagnostic&)> listener_;  // wiring, not state
};

}  // namespace vboard
