#include "cli/sweep_table.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/sweep_grid.h"

namespace vboard {

namespace {

using Json = nlohmann::ordered_json;

template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json row_json(const PointResult& r) {
    return {
        {"point", r.point.number},
        {"first_char", fmt::format("0x{:02X}", r.point.first_char)},
        {"host_baud", r.point.rate.baud},
        {"baud_error_percent", r.point.rate.error_percent},
        {"host_actual_baud", r.point.rate.actual_baud()},
        {"host_receiver", std::string(to_string(r.point.receiver))},
        {"outcome", std::string(to_string(r.outcome))},
        {"pulse_count", or_null(r.pulse_count)},
        {"baud_rate", or_null(r.baud_rate)},
        {"baud_rate_error_percent", or_null(r.baud_error_percent)},
        {"uart_divisor", r.uart_divisor},
        {"uart_baud", or_null(r.uart_baud)},
        {"uart_error_percent", or_null(r.uart_error_percent)},
        {"banner_intact", r.banner_intact},
        {"echo_intact", r.echo_intact},
        {"framing_errors", r.framing_errors},
        {"lost_bytes", r.lost_bytes},
        {"banner_seconds", or_null(r.banner_seconds)},
        {"end", r.end},
    };
}

std::string csv_field(const Json& v) {
    if (v.is_null())
        return {};
    if (!v.is_string())
        return v.dump();
    const std::string s = v.get<std::string>();
    if (s.find_first_of(",\"\n\r") == std::string::npos)
        return s;
    std::string quoted = "\"";
    for (char c : s) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string dump(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string results_csv(const std::vector<PointResult>& rows) {
    std::string out;
    const Json header = row_json(PointResult{});
    for (auto it = header.begin(); it != header.end(); ++it) {
        if (it != header.begin())
            out += ',';
        out += it.key();
    }
    out += "\n";
    for (const PointResult& r : rows) {
        const Json j = row_json(r);
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (it != j.begin())
                out += ',';
            out += csv_field(it.value());
        }
        out += "\n";
    }
    return out;
}

std::string results_json(const std::vector<PointResult>& rows) {
    std::string out = "[\n";
    for (std::size_t i = 0; i < rows.size(); ++i)
        out += dump(row_json(rows[i])) + (i + 1 < rows.size() ? ",\n" : "\n");
    out += "]\n";
    return out;
}

namespace {

// The standard rates in the grid, one line each: for each first character, how many of the
// rate's clock errors work.
std::string standard_rates_table(
    const std::vector<std::uint8_t>& chars,
    const std::map<std::uint8_t, std::map<double, std::vector<const PointResult*>>>& by_char) {
    std::vector<double> rates;
    std::size_t errors = 0;
    for (const double rate : kStandardRates) {
        bool in_grid = false;
        for (const auto& [c, of_char] : by_char) {
            if (const auto found = of_char.find(rate); found != of_char.end()) {
                in_grid = true;
                errors = std::max(errors, found->second.size());
            }
        }
        if (in_grid)
            rates.push_back(rate);
    }
    if (rates.empty())
        return {};
    std::vector<std::string> heads;
    std::size_t width = 0;
    for (const std::uint8_t c : chars) {
        heads.push_back(char_name(c));
        width = std::max(width, heads.back().size());
    }
    std::string out = fmt::format("standard rates: clock errors that work, of {}\n", errors);
    out += fmt::format("  {:>7}", "Bd");
    for (const std::string& head : heads)
        out += fmt::format("  {:>{}}", head, width);
    out += "\n";
    for (const double rate : rates) {
        out += fmt::format("  {:>7}", rate);
        for (const std::uint8_t c : chars) {
            const auto& of_char = by_char.at(c);
            const auto points = of_char.find(rate);
            if (points == of_char.end()) {
                out += fmt::format("  {:>{}}", "-", width);
                continue;
            }
            const auto ok =
                std::count_if(points->second.begin(), points->second.end(),
                              [](const PointResult* r) { return r->outcome == Outcome::Ok; });
            out += fmt::format("  {:>{}}", ok, width);
        }
        out += "\n";
    }
    return out;
}

}  // namespace

std::string sweep_summary(const std::vector<PointResult>& rows) {
    std::map<Outcome, std::size_t> outcomes;
    for (const PointResult& r : rows)
        ++outcomes[r.outcome];
    std::string out = fmt::format("{} points:", rows.size());
    const char* separator = " ";
    for (const auto& [outcome, count] : outcomes) {
        out += fmt::format("{}{} {}", separator, count, to_string(outcome));
        separator = ", ";
    }
    out += "\n";

    // first character -> rate -> the rows of that rate (all clock errors)
    std::vector<std::uint8_t> chars;
    std::map<std::uint8_t, std::map<double, std::vector<const PointResult*>>> by_char;
    for (const PointResult& r : rows) {
        if (std::find(chars.begin(), chars.end(), r.point.first_char) == chars.end())
            chars.push_back(r.point.first_char);
        by_char[r.point.first_char][r.point.rate.baud].push_back(&r);
    }
    for (std::uint8_t c : chars) {
        std::vector<std::string> ranges;
        const auto& rates = by_char[c];
        for (auto it = rates.begin(); it != rates.end();) {
            auto works = [](const auto& rate) {
                return std::all_of(rate.second.begin(), rate.second.end(),
                                   [](const PointResult* r) { return r->outcome == Outcome::Ok; });
            };
            if (!works(*it)) {
                ++it;
                continue;
            }
            const double from = it->first;
            double to = from;
            std::size_t count = 0;
            const PointResult* worst = nullptr;
            for (; it != rates.end() && works(*it); ++it, ++count) {
                to = it->first;
                for (const PointResult* r : it->second) {
                    if (!worst || std::abs(r->uart_error_percent.value_or(0)) >
                                      std::abs(worst->uart_error_percent.value_or(0)))
                        worst = r;
                }
            }
            ranges.push_back(fmt::format(
                "  {} to {} Bd ({} rate{}), worst UART rate error {:+.2f} % (at {} Bd, host clock "
                "{:+} %)\n",
                from, to, count, count == 1 ? "" : "s", worst->uart_error_percent.value_or(0),
                worst->point.rate.baud, worst->point.rate.error_percent));
        }
        out += fmt::format("first character {}: {}\n", char_name(c),
                           ranges.empty() ? "works at no rate" : "works at");
        for (const std::string& range : ranges)
            out += range;
    }
    if (!chars.empty())
        out += standard_rates_table(chars, by_char);
    return out;
}

}  // namespace vboard
