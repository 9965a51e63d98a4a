#include "duration.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace vboard {

namespace {

// Smallest first.
constexpr std::array<std::pair<std::string_view, Picos>, 5> kUnits{{
    {"ps", 1},
    {"ns", 1'000},
    {"us", kPicosPerMicro},
    {"ms", kPicosPerMilli},
    {"s", kPicosPerSecond},
}};

}  // namespace

std::optional<Picos> parse_duration(std::string_view text) {
    std::size_t digits_end = 0;
    while (digits_end < text.size() &&
           ((text[digits_end] >= '0' && text[digits_end] <= '9') || text[digits_end] == '.')) {
        ++digits_end;
    }
    const std::string_view number = text.substr(0, digits_end);
    const std::string_view unit_text = text.substr(digits_end);
    Picos unit = 0;
    for (const auto& [name, value] : kUnits) {
        if (unit_text == name) {
            unit = value;
        }
    }
    if (unit == 0 || number.empty()) {
        return std::nullopt;
    }
    const std::size_t dot = number.find('.');
    const std::string_view whole = number.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
    if (whole.empty() || fraction.find('.') != std::string_view::npos ||
        (dot != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    Picos result = 0;
    for (char c : whole) {
        const Picos d = static_cast<Picos>(c - '0');
        if (result > (kNever - d) / 10) {
            return std::nullopt;
        }
        result = result * 10 + d;
    }
    if (result > kNever / unit) {
        return std::nullopt;
    }
    result *= unit;
    Picos scale = unit;
    for (char c : fraction) {
        if (scale % 10 != 0) {
            return std::nullopt;  // finer than a picosecond
        }
        scale /= 10;
        const Picos add = static_cast<Picos>(c - '0') * scale;
        if (result > kNever - add) {
            return std::nullopt;
        }
        result += add;
    }
    return result;
}

std::string format_duration(Picos duration) {
    auto unit = kUnits.rbegin();
    while (duration % unit->second != 0)
        ++unit;  // picoseconds at the latest
    return fmt::format("{}{}", duration / unit->second, unit->first);
}

}  // namespace vboard
