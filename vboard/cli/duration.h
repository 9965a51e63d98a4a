#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/time.h"

namespace vboard {

// "500ms", "2s", "20us", "1.5ms", "100ns", "250ps": a decimal number and a unit; a zero
// ("0", "0.0", "0e3") needs none. std::nullopt for anything else (no unit, an unknown unit, a value
// that does not fit, a fraction finer than a picosecond).
std::optional<Picos> parse_duration(std::string_view text);

// The one-line refusal of a text parse_duration does not take, for `what` (an option, an
// argument): "bad duration '5' for --wait (a number and a unit: ns, us, ms, s)".
std::string bad_duration(std::string_view text, std::string_view what);

// The text with the largest unit that gives a whole number, as parse_duration reads it:
// "10ms", "2s", "1500us", "0s".
std::string format_duration(Picos duration);

}  // namespace vboard
