#include "cli/sweep_chart.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "cli/sweep_grid.h"
#include "profile/xml_text.h"

namespace vboard {

namespace {

constexpr double kWidth = 1000;
constexpr double kLeft = 90;    // room for the y labels
constexpr double kPlotW = 700;  // plot width; the panels' names stand to the right
constexpr double kPanelH = 84;  // one first character's panel in chart 1
constexpr double kPanelGap = 14;
constexpr double kChart2PanelH = 120;   // one first character's panel in chart 2
constexpr double kRateErrorLimit = 20;  // chart 2's y axes: -20 % to +20 %

struct OutcomeStyle {
    Outcome outcome;
    const char* css;
    const char* colour;
};

constexpr std::array<OutcomeStyle, 5> kOutcomes{{
    {Outcome::Ok, "ok", "#2ca02c"},
    {Outcome::Garbled, "garbled", "#d62728"},
    {Outcome::NoDetection, "no-detection", "#7f7f7f"},
    {Outcome::Stalled, "stalled", "#9467bd"},
    {Outcome::Failed, "failed", "#000000"},
}};

const OutcomeStyle& style_of(Outcome o) {
    return *std::find_if(kOutcomes.begin(), kOutcomes.end(),
                         [o](const OutcomeStyle& s) { return s.outcome == o; });
}

// Maps a value range onto a pixel range; on a log scale for rates.
struct Scale {
    double from, to;   // values
    double low, high;  // pixels
    bool log;
    double operator()(double v) const {
        const double f =
            log ? (std::log10(v) - std::log10(from)) / (std::log10(to) - std::log10(from))
                : (v - from) / (to - from);
        return low + f * (high - low);
    }
};

struct Svg {
    std::string out;
    template <class... Args>
    void add(fmt::format_string<Args...> format, Args&&... args) {
        out += fmt::format(format, std::forward<Args>(args)...);
        out += "\n";
    }
    void text(double x, double y, std::string_view s, std::string_view attributes = "") {
        add(R"(<text x="{:.1f}" y="{:.1f}" {}>{}</text>)", x, y, attributes, xml_escaped(s));
    }
};

// Faint lines at the powers of ten within the rates, and a tick with its line across at each
// standard rate, labelled on the panel that carries the axis.
void rate_axis(Svg& svg, const Scale& x, double top, double bottom, bool labels) {
    for (double decade = std::pow(10, std::ceil(std::log10(x.from))); decade <= x.to;
         decade *= 10) {
        svg.add(R"(<line x1="{0:.1f}" y1="{1:.1f}" x2="{0:.1f}" y2="{2:.1f}" class="decade"/>)",
                x(decade), top, bottom);
    }
    for (const double rate : kStandardRates) {
        if (rate < x.from || rate > x.to)
            continue;
        svg.add(R"(<line x1="{0:.1f}" y1="{1:.1f}" x2="{0:.1f}" y2="{2:.1f}" class="grid"/>)",
                x(rate), top, bottom);
        svg.add(R"(<line x1="{0:.1f}" y1="{1:.1f}" x2="{0:.1f}" y2="{2:.1f}" class="tick"/>)",
                x(rate), bottom, bottom + 4);
        if (labels)
            svg.text(x(rate), bottom + 15, fmt::format("{}", rate),
                     R"(text-anchor="middle" font-size="10")");
    }
}

std::string percent_label(double percent) {
    return percent == 0 ? std::string("0 %") : fmt::format("{:+g} %", percent);
}

// A mark's tooltip, short: there are thousands.
std::string point_title(const PointResult& r) {
    std::string s =
        fmt::format("{} Bd {:+} % 0x{:02X}: {}", r.point.rate.baud, r.point.rate.error_percent,
                    r.point.first_char, to_string(r.outcome));
    if (r.pulse_count && r.baud_rate)
        s += fmt::format(", n {} {} Bd", *r.pulse_count, *r.baud_rate);
    if (r.uart_baud)
        s += fmt::format(", SBR {} {:+.2f} %", r.uart_divisor, *r.uart_error_percent);
    if (r.outcome == Outcome::Failed || r.outcome == Outcome::Stalled)
        s += fmt::format(", {}", r.end);
    return s;
}

// The colours of the outcomes, in both charts.
std::string style() {
    std::string css =
        ".grid{stroke:#ddd;stroke-width:1} .decade{stroke:#eee;stroke-width:1} "
        ".tick{stroke:#333} .frame{fill:none;stroke:#333} "
        ".band{fill:#2ca02c;fill-opacity:0.12;stroke:#2ca02c;stroke-dasharray:4 3} "
        "#chart-outcome{shape-rendering:crispEdges} #chart-rate-error circle{fill-opacity:0.8} "
        "#chart-rate-error .beyond{fill-opacity:0}";
    for (const OutcomeStyle& s : kOutcomes) {
        css += fmt::format(
            " #chart-outcome .{0}{{fill:{1}}} #chart-rate-error .{0}{{fill:{1};stroke:{1}}}", s.css,
            s.colour);
    }
    return css;
}

// Below a chart of panels from `top` (`height` with their gaps), the rate axis's title and a
// legend row of the outcomes' colours; `y_title` beside it.
void chart_titles(Svg& svg, double top, double height, std::string_view y_title) {
    const double bottom = top + height - kPanelGap;
    svg.text(kLeft + kPlotW / 2, bottom + 34, "host rate (Bd, log scale)",
             R"(text-anchor="middle")");
    svg.text(24, top + height / 2, y_title,
             fmt::format(R"~(text-anchor="middle" transform="rotate(-90 24 {:.1f})")~",
                         top + height / 2));
    double x = kLeft;
    for (const OutcomeStyle& s : kOutcomes) {
        svg.add(R"(<rect x="{:.1f}" y="{:.1f}" width="12" height="12" fill="{}"/>)", x, bottom + 46,
                s.colour);
        svg.text(x + 16, bottom + 56, to_string(s.outcome));
        x += 110;
    }
}

}  // namespace

std::string envelope_svg(const std::vector<PointResult>& rows, const std::string& title) {
    std::vector<std::uint8_t> chars;
    std::vector<double> rates, errors;
    for (const PointResult& r : rows) {
        if (std::find(chars.begin(), chars.end(), r.point.first_char) == chars.end())
            chars.push_back(r.point.first_char);
        rates.push_back(r.point.rate.baud);
        errors.push_back(r.point.rate.error_percent);
    }
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    std::sort(errors.begin(), errors.end());
    errors.erase(std::unique(errors.begin(), errors.end()), errors.end());
    if (rates.empty())
        rates = {1000};
    if (errors.empty())
        errors = {0};

    // Cells of chart 1: each error at the middle of its cell; each rate's cell reaches halfway
    // (on the log scale) to the rates beside it, and as far at the ends as the mean step.
    const double rate_ratio =
        rates.size() > 1 ? std::pow(rates.back() / rates.front(), 0.5 / double(rates.size() - 1))
                         : 1.25;
    const double error_half =
        errors.size() > 1 ? (errors.back() - errors.front()) / double(errors.size() - 1) / 2 : 1;
    const Scale x{rates.front() / rate_ratio, rates.back() * rate_ratio, kLeft, kLeft + kPlotW,
                  true};
    // The pixels of a rate's cell, 90 % of its span.
    auto rate_cell = [&](double rate) {
        const auto i = static_cast<std::size_t>(std::lower_bound(rates.begin(), rates.end(), rate) -
                                                rates.begin());
        const double from = i == 0 ? x(rate / rate_ratio) : x(std::sqrt(rates[i - 1] * rate));
        const double to =
            i + 1 == rates.size() ? x(rate * rate_ratio) : x(std::sqrt(rate * rates[i + 1]));
        return std::pair{from + (to - from) * 0.05, (to - from) * 0.9};
    };
    const double cell_h = kPanelH / double(errors.size());

    const double chart1_top = 70;
    const double chart1_h = double(chars.size()) * (kPanelH + kPanelGap);
    const double chart2_top = chart1_top + chart1_h + 110;
    const double chart2_h = double(chars.size()) * (kChart2PanelH + kPanelGap);
    const double height = chart2_top + chart2_h + 90;

    Svg svg;
    svg.add(R"(<?xml version="1.0" encoding="UTF-8"?>)");
    svg.add(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0:.0f}" height="{1:.0f}" viewBox="0 0 {0:.0f} {1:.0f}" font-family="sans-serif" font-size="12">)",
        kWidth, height);
    svg.add("<style>{}</style>", style());
    svg.add(R"(<rect width="100%" height="100%" fill="white"/>)");
    svg.text(kWidth / 2, 24, title, R"(text-anchor="middle" font-size="16" font-weight="bold")");

    // Chart 1.
    svg.text(kLeft, chart1_top - 22,
             "Outcome of each point: host rate against the host's clock error, per first character",
             R"(font-size="14" font-weight="bold")");
    svg.add(R"(<g id="chart-outcome">)");
    for (std::size_t k = 0; k < chars.size(); ++k) {
        const double top = chart1_top + double(k) * (kPanelH + kPanelGap);
        const Scale y{errors.front() - error_half, errors.back() + error_half, top + kPanelH, top,
                      false};
        rate_axis(svg, x, top, top + kPanelH, k + 1 == chars.size());
        svg.add(R"(<rect x="{:.1f}" y="{:.1f}" width="{:.1f}" height="{:.1f}" class="frame"/>)",
                kLeft, top, kPlotW, kPanelH);
        svg.text(kLeft - 8, y(errors.front()) + 4, percent_label(errors.front()),
                 R"(text-anchor="end")");
        if (errors.size() > 1)
            svg.text(kLeft - 8, y(errors.back()) + 4, percent_label(errors.back()),
                     R"(text-anchor="end")");
        svg.text(kLeft + kPlotW + 10, top + kPanelH / 2 + 4,
                 fmt::format("first character {}", char_name(chars[k])));
        for (const PointResult& r : rows) {
            if (r.point.first_char != chars[k])
                continue;
            const OutcomeStyle& s = style_of(r.outcome);
            const auto [left, width] = rate_cell(r.point.rate.baud);
            svg.add(
                R"(<rect class="mark {}" x="{:.1f}" y="{:.1f}" width="{:.1f}" height="{:.1f}"><title>{}</title></rect>)",
                s.css, left, y(r.point.rate.error_percent) - cell_h / 2, width, cell_h,
                xml_escaped(point_title(r)));
        }
    }
    svg.add("</g>");
    chart_titles(svg, chart1_top, chart1_h, "host clock error (%)");

    // Chart 2: a panel per first character, as in chart 1.
    const HostReceiver receiver = rows.empty() ? HostReceiver::X16 : rows.front().point.receiver;
    const DecodeBand band = decode_band(receiver);
    svg.text(kLeft, chart2_top - 22,
             "Error of the rate UART2 runs at, against the host's actual rate, per first character",
             R"(font-size="14" font-weight="bold")");
    svg.add(R"(<g id="chart-rate-error">)");
    for (std::size_t k = 0; k < chars.size(); ++k) {
        const double top = chart2_top + double(k) * (kChart2PanelH + kPanelGap);
        const double bottom = top + kChart2PanelH;
        const Scale y{-kRateErrorLimit, kRateErrorLimit, bottom, top, false};
        rate_axis(svg, x, top, bottom, k + 1 == chars.size());
        for (double e = -kRateErrorLimit; e <= kRateErrorLimit; e += 10) {
            svg.add(R"(<line x1="{0:.1f}" y1="{2:.1f}" x2="{1:.1f}" y2="{2:.1f}" class="grid"/>)",
                    kLeft, kLeft + kPlotW, y(e));
            if (std::abs(e) < kRateErrorLimit)  // the edges' labels would touch the next panel's
                svg.text(kLeft - 8, y(e) + 4, percent_label(e), R"(text-anchor="end")");
        }
        svg.add(R"(<rect x="{:.1f}" y="{:.1f}" width="{:.1f}" height="{:.1f}" class="band"/>)",
                kLeft, y(band.high), kPlotW, y(band.low) - y(band.high));
        svg.add(R"(<rect x="{:.1f}" y="{:.1f}" width="{:.1f}" height="{:.1f}" class="frame"/>)",
                kLeft, top, kPlotW, kChart2PanelH);
        svg.text(kLeft + kPlotW + 10, top + kChart2PanelH / 2 + 4,
                 fmt::format("first character {}", char_name(chars[k])));
        for (const PointResult& r : rows) {
            if (r.point.first_char != chars[k] || !r.uart_error_percent)
                continue;
            const double e = *r.uart_error_percent;
            const bool beyond = std::abs(e) > kRateErrorLimit;
            svg.add(
                R"(<circle class="mark {}{}" cx="{:.1f}" cy="{:.1f}" r="2.2"><title>{}</title></circle>)",
                style_of(r.outcome).css, beyond ? " beyond" : "", x(r.point.rate.baud),
                y(std::clamp(e, -kRateErrorLimit, kRateErrorLimit)), xml_escaped(point_title(r)));
        }
    }
    svg.add("</g>");
    chart_titles(svg, chart2_top, chart2_h, "UART2 rate error (%)");
    const double chart2_bottom = chart2_top + chart2_h - kPanelGap;
    svg.add(R"(<rect x="{:.1f}" y="{:.1f}" width="12" height="12" class="band"/>)", kLeft,
            chart2_bottom + 66);
    svg.text(kLeft + 16, chart2_bottom + 76,
             fmt::format("both ends decode back-to-back frames ({:+.2f} % to {:+.2f} %, the host's "
                         "receiver {}); hollow: beyond ±20 %, drawn at the edge",
                         band.low, band.high, to_string(receiver)));
    svg.add("</svg>");
    return svg.out;
}

}  // namespace vboard
