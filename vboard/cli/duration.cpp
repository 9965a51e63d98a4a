#include "duration.h"

#include "quoted.h"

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

// A number "D.F" with an optional exponent "eN" is the whole number DF times 10 to the power
// N - (digits of F); times the unit, a power of ten, it must come out whole in picoseconds.
std::optional<Picos> parse_duration(std::string_view text) {
    std::size_t at = 0;
    auto digits = [&] {
        const std::size_t from = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        return text.substr(from, at - from);
    };
    const std::string_view whole = digits();
    std::string_view fraction;
    if (at < text.size() && text[at] == '.') {
        ++at;
        fraction = digits();
        if (fraction.empty())
            return std::nullopt;
    }
    if (whole.empty())
        return std::nullopt;
    long exponent = 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        const bool negative = at < text.size() && text[at] == '-';
        if (at < text.size() && (text[at] == '-' || text[at] == '+'))
            ++at;
        const std::string_view power = digits();
        if (power.empty() || power.size() > 4)
            return std::nullopt;
        for (char c : power)
            exponent = exponent * 10 + (c - '0');
        if (negative)
            exponent = -exponent;
    }
    const std::string_view unit_text = text.substr(at);
    const auto all_zeros = [](std::string_view d) { return d.find_first_not_of('0') == d.npos; };
    if (unit_text.empty() && all_zeros(whole) && all_zeros(fraction))
        return 0;  // no unit needed
    long unit_power = -1;
    for (const auto& [name, value] : kUnits) {
        if (unit_text == name) {
            unit_power = 0;
            for (Picos v = value; v > 1; v /= 10)
                ++unit_power;
        }
    }
    if (unit_power < 0)
        return std::nullopt;

    // The digits without leading zeros and trailing zeros (which go into the power).
    std::string mantissa;
    for (char c : whole)
        mantissa += c;
    for (char c : fraction)
        mantissa += c;
    long power = exponent + unit_power - static_cast<long>(fraction.size());
    const std::size_t first = mantissa.find_first_not_of('0');
    if (first == std::string::npos)
        return 0;
    mantissa.erase(0, first);
    while (mantissa.back() == '0') {
        mantissa.pop_back();
        ++power;
    }
    if (power < 0)
        return std::nullopt;  // finer than a picosecond
    Picos result = 0;
    for (char c : mantissa) {
        const Picos d = static_cast<Picos>(c - '0');
        if (result > (kNever - d) / 10)
            return std::nullopt;
        result = result * 10 + d;
    }
    for (long k = 0; k < power; ++k) {
        if (result > kNever / 10)
            return std::nullopt;
        result *= 10;
    }
    return result;
}

std::string bad_duration(std::string_view text, std::string_view what) {
    return fmt::format("bad duration {} for {} (a number and a unit: ns, us, ms, s)",
                       quote_value(text), what);
}

std::string format_duration(Picos duration) {
    auto unit = kUnits.rbegin();
    while (duration % unit->second != 0)
        ++unit;  // picoseconds at the latest
    return fmt::format("{}{}", duration / unit->second, unit->first);
}

}  // namespace vboard
