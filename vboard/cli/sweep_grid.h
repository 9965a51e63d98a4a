#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/sweep_point.h"

namespace vboard {

// The axes of a sweep. Every point is one first character, one nominal rate and one clock
// error; the test line is the same for all.
struct SweepGrid {
    std::vector<double> rates;              // bit/s, ascending, distinct
    std::vector<double> errors_percent;     // ascending, distinct
    std::vector<std::uint8_t> first_chars;  // in the order given, distinct
    std::string text;
    HostReceiver receiver = HostReceiver::X16;  // the same for all
};

inline constexpr double kSweepMinRate = 1;
// The rates terminals offer, which the charts mark and the summary tabulates.
inline constexpr std::array<double, 11> kStandardRates{1200,  2400,   4800,   9600,   19200, 38400,
                                                       57600, 115200, 230400, 460800, 921600};
inline constexpr double kSweepMaxRate = 10e6;

// Comma-separated items, each a number, a range FROM:TO:STEP (FROM, FROM+STEP, ... up to TO) or,
// for rates, FROM:TO:log:COUNT (COUNT rates from FROM to TO on a log scale, rounded to whole
// bit/s). The values of all `specs` together, sorted, duplicates dropped. Throws SweepError for
// a malformed item, an empty range, a step of 0 or below, a rate outside 1 Bd to 10 MBd, a
// percent not above -100 and below 100, or more than `max_values`.
std::vector<double> parse_rates(const std::vector<std::string>& specs, std::size_t max_values);
std::vector<double> parse_percents(const std::vector<std::string>& specs, std::size_t max_values);

// Items separated by blanks, each a character standing for its byte (`0`, `P`) or a byte value
// in two hex digits (`0xF0`). Throws SweepError for anything else, an empty list included.
std::vector<std::uint8_t> parse_first_chars(const std::vector<std::string>& specs);

// Every point, numbered from 1: by first character, then rate, then clock error. Throws
// SweepError when there are more than `max_points`, or a rate with its error falls below 1 Bd.
std::vector<SweepPoint> grid_points(const SweepGrid& grid, std::size_t max_points);

// "0x30 '0'", or "0x80" for a byte that is not a printable character.
std::string char_name(std::uint8_t c);

}  // namespace vboard
