#include "cli/sweep_grid.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "cli/quoted.h"

namespace vboard {

namespace {

struct Axis {
    const char* option;
    bool log_allowed;
    const char* item_form;
    // Whether a value is allowed, and the one-line reason when not.
    bool (*valid)(double);
    const char* range_text;
};

const Axis kRateAxis{"--baud", true, "a number, FROM:TO:STEP or FROM:TO:log:COUNT",
                     [](double v) { return v >= kSweepMinRate && v <= kSweepMaxRate; },
                     "within 1 Bd to 10 MBd"};
const Axis kPercentAxis{"--baud-error", false, "a number or FROM:TO:STEP",
                        [](double v) { return v > -100 && v < 100; }, "above -100 and below 100"};

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// A value of a linear range without the binary fraction's noise (-0.3 + 3 x 0.1 is
// 5.55e-17, -6 + 61 x 0.1 is 0.10000000000000053): rounded to twelve significant digits of
// the range's largest magnitude.
double tidy(double v, double magnitude) {
    const int decimals = std::clamp(11 - int(std::floor(std::log10(magnitude))), 0, 15);
    return std::stod(fmt::format("{:.{}f}", v, decimals)) + 0.0;
}

double number(const Axis& axis, std::string_view item, std::string_view text) {
    const auto v = parse_number(text);
    if (!v) {
        throw SweepError(
            fmt::format("bad item {} for {} ({})", quote_value(item), axis.option, axis.item_form));
    }
    return *v;
}

double value(const Axis& axis, std::string_view item, std::string_view text) {
    const double v = number(axis, item, text);
    if (!axis.valid(v)) {
        throw SweepError(fmt::format("bad value {} for {} ({})", quote_value(text), axis.option,
                                     axis.range_text));
    }
    return v;
}

void check_count(const Axis& axis, std::string_view item, double count, std::size_t max) {
    if (count > static_cast<double>(max)) {
        throw SweepError(fmt::format("range {} for {} has more than {} values (--max-points)",
                                     quote_value(item), axis.option, max));
    }
}

void add_item(const Axis& axis, std::string_view item, std::size_t max, std::vector<double>& out) {
    const std::vector<std::string_view> parts = split(item, ':');
    if (parts.size() == 1) {
        out.push_back(value(axis, item, item));
        return;
    }
    const bool log = parts.size() == 4 && axis.log_allowed && parts[2] == "log";
    if (parts.size() != 3 && !log) {
        throw SweepError(
            fmt::format("bad item {} for {} ({})", quote_value(item), axis.option, axis.item_form));
    }
    const double from = value(axis, item, parts[0]);
    const double to = value(axis, item, parts[1]);
    if (from > to) {
        throw SweepError(fmt::format("empty range {} for {} ({} is above {})", quote_value(item),
                                     axis.option, parts[0], parts[1]));
    }
    if (log) {
        const double count = number(axis, item, parts[3]);
        if (count != std::floor(count) || count < 1 || (count < 2 && from != to)) {
            throw SweepError(
                fmt::format("bad count {} in {} for {} (a whole number, at least 2 for two rates)",
                            quote_value(parts[3]), quote_value(item), axis.option));
        }
        check_count(axis, item, count, max);
        const auto n = static_cast<std::size_t>(count);
        for (std::size_t k = 0; k < n; ++k) {
            const double f = n == 1 ? 0 : static_cast<double>(k) / static_cast<double>(n - 1);
            out.push_back(std::max(kSweepMinRate, std::round(from * std::pow(to / from, f))));
        }
        return;
    }
    const double step = number(axis, item, parts[2]);
    if (step <= 0) {
        throw SweepError(fmt::format("bad step {} in {} for {} (a number above 0)",
                                     quote_value(parts[2]), quote_value(item), axis.option));
    }
    const double count = std::floor((to - from) / step + 1e-9) + 1;
    check_count(axis, item, count, max);
    for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k)
        out.push_back(tidy(from + static_cast<double>(k) * step,
                           std::max({std::abs(from), std::abs(to), step})));
}

std::vector<double> parse_axis(const Axis& axis, const std::vector<std::string>& specs,
                               std::size_t max) {
    std::vector<double> values;
    for (const std::string& spec : specs) {
        for (std::string_view item : split(spec, ','))
            add_item(axis, item, max, values);
        check_count(axis, spec, static_cast<double>(values.size()), max);
    }
    if (values.empty())
        throw SweepError(fmt::format("no values for {}", axis.option));
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

}  // namespace

std::vector<double> parse_rates(const std::vector<std::string>& specs, std::size_t max_values) {
    return parse_axis(kRateAxis, specs, max_values);
}

std::vector<double> parse_percents(const std::vector<std::string>& specs, std::size_t max_values) {
    return parse_axis(kPercentAxis, specs, max_values);
}

std::vector<std::uint8_t> parse_first_chars(const std::vector<std::string>& specs) {
    std::vector<std::uint8_t> chars;
    for (const std::string& spec : specs) {
        std::size_t i = 0;
        while (i < spec.size()) {
            if (spec[i] == ' ' || spec[i] == '\t') {
                ++i;
                continue;
            }
            const std::size_t end = std::min(spec.find_first_of(" \t", i), spec.size());
            const std::string_view item = std::string_view(spec).substr(i, end - i);
            i = end;
            int byte = -1;
            if (item.size() == 1) {
                byte = static_cast<unsigned char>(item[0]);
            } else if (item.size() == 4 && (item.starts_with("0x") || item.starts_with("0X"))) {
                if (const HexBytes hex = parse_hex_bytes(item.substr(2)); hex.error.empty())
                    byte = hex.bytes.front();
            }
            if (byte < 0) {
                throw SweepError(fmt::format(
                    "bad first character {} for --first-char (one character, or a byte in "
                    "hex: 0xF0)",
                    quote_value(item)));
            }
            if (std::find(chars.begin(), chars.end(), byte) == chars.end())
                chars.push_back(static_cast<std::uint8_t>(byte));
        }
    }
    if (chars.empty())
        throw SweepError("no characters for --first-char");
    return chars;
}

std::vector<SweepPoint> grid_points(const SweepGrid& grid, std::size_t max_points) {
    const double total = static_cast<double>(grid.first_chars.size()) *
                         static_cast<double>(grid.rates.size()) *
                         static_cast<double>(grid.errors_percent.size());
    if (total > static_cast<double>(max_points)) {
        throw SweepError(fmt::format("the grid has {:.0f} points, more than --max-points {}", total,
                                     max_points));
    }
    std::vector<SweepPoint> points;
    for (std::uint8_t c : grid.first_chars) {
        for (double rate : grid.rates) {
            for (double error : grid.errors_percent) {
                SweepPoint p{points.size() + 1, {rate, error}, c, grid.text, grid.receiver};
                if (p.rate.actual_baud() < kSweepMinRate) {
                    throw SweepError(
                        fmt::format("{} Bd with a clock error of {} % is below 1 Bd", rate, error));
                }
                points.push_back(std::move(p));
            }
        }
    }
    return points;
}

std::string char_name(std::uint8_t c) {
    if (c >= 0x21 && c < 0x7F)
        return fmt::format("0x{:02X} '{}'", c, static_cast<char>(c));
    return fmt::format("0x{:02X}", c);
}

}  // namespace vboard
