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
constexpr double kPlotW = 700;  // plot width; the legend stands to the right
constexpr double kPanelH = 84;  // one first character's panel in chart 1
constexpr double kPanelGap = 14;
constexpr double kChart2H = 340;
constexpr double kRateErrorLimit = 20;  // chart 2's y axis: -20 % to +20 %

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

constexpr std::array<const char*, 8> kCharColours{"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728",
                                                  "#9467bd", "#8c564b", "#e377c2", "#17becf"};

const OutcomeStyle& style_of(Outcome o) {
    return *std::find_if(kOutcomes.begin(), kOutcomes.end(),
                         [o](const OutcomeStyle& s) { return s.outcome == o; });
}

std::string rate_label(double rate) {
    if (rate >= 1e6)
        return fmt::format("{:g}M", rate / 1e6);
    if (rate >= 1e3)
        return fmt::format("{:g}k", rate / 1e3);
    return fmt::format("{:g}", rate);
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

// Ticks at 1, 2 and 5 times the powers of ten within the rates, with their lines across.
void rate_axis(Svg& svg, const Scale& x, double top, double bottom, bool labels) {
    for (double decade = std::pow(10, std::floor(std::log10(x.from))); decade <= x.to;
         decade *= 10) {
        for (double m : {1.0, 2.0, 5.0}) {
            const double v = decade * m;
            if (v < x.from || v > x.to)
                continue;
            svg.add(R"(<line x1="{0:.1f}" y1="{1:.1f}" x2="{0:.1f}" y2="{2:.1f}" class="grid"/>)",
                    x(v), top, bottom);
            if (labels)
                svg.text(x(v), bottom + 14, rate_label(v), R"(text-anchor="middle")");
        }
    }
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

// The colours by class: outcomes in chart 1, first characters in chart 2.
std::string style() {
    std::string css =
        ".grid{stroke:#ddd;stroke-width:1} .frame{fill:none;stroke:#333} "
        ".band{fill:#2ca02c;fill-opacity:0.12;stroke:#2ca02c;stroke-dasharray:4 3} "
        "#chart-outcome{shape-rendering:crispEdges} #chart-rate-error circle{fill-opacity:0.7} "
        "#chart-rate-error .beyond{fill-opacity:0}";
    for (const OutcomeStyle& s : kOutcomes)
        css += fmt::format(" #chart-outcome .{}{{fill:{}}}", s.css, s.colour);
    for (std::size_t k = 0; k < kCharColours.size(); ++k)
        css += fmt::format(" #chart-rate-error .c{0}{{fill:{1};stroke:{1}}}", k, kCharColours[k]);
    return css;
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

    // Cells of chart 1: each rate and error at the middle of its cell, half a cell at each end.
    const double rate_ratio =
        rates.size() > 1 ? std::pow(rates.back() / rates.front(), 0.5 / double(rates.size() - 1))
                         : 1.25;
    const double error_half =
        errors.size() > 1 ? (errors.back() - errors.front()) / double(errors.size() - 1) / 2 : 1;
    const Scale x{rates.front() / rate_ratio, rates.back() * rate_ratio, kLeft, kLeft + kPlotW,
                  true};
    const double cell_w = kPlotW / double(rates.size()) * 0.9;
    const double cell_h = kPanelH / double(errors.size());

    const double chart1_top = 70;
    const double chart1_h = double(chars.size()) * (kPanelH + kPanelGap);
    const double chart2_top = chart1_top + chart1_h + 110;
    const double height = chart2_top + kChart2H + 70;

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
        svg.text(kLeft - 8, y(errors.front()) + 4, fmt::format("{:+g} %", errors.front()),
                 R"(text-anchor="end")");
        if (errors.size() > 1)
            svg.text(kLeft - 8, y(errors.back()) + 4, fmt::format("{:+g} %", errors.back()),
                     R"(text-anchor="end")");
        svg.text(kLeft + kPlotW + 10, top + kPanelH / 2 + 4,
                 fmt::format("first character {}", char_name(chars[k])));
        for (const PointResult& r : rows) {
            if (r.point.first_char != chars[k])
                continue;
            const OutcomeStyle& s = style_of(r.outcome);
            svg.add(
                R"(<rect class="mark {}" x="{:.1f}" y="{:.1f}" width="{:.1f}" height="{:.1f}"><title>{}</title></rect>)",
                s.css, x(r.point.rate.baud) - cell_w / 2,
                y(r.point.rate.error_percent) - cell_h / 2, cell_w, cell_h,
                xml_escaped(point_title(r)));
        }
    }
    svg.add("</g>");
    const double chart1_bottom = chart1_top + chart1_h - kPanelGap;
    svg.text(kLeft + kPlotW / 2, chart1_bottom + 34, "host rate (Bd, log scale)",
             R"(text-anchor="middle")");
    svg.text(24, chart1_top + chart1_h / 2, "host clock error (%)",
             fmt::format(R"~(text-anchor="middle" transform="rotate(-90 24 {:.1f})")~",
                         chart1_top + chart1_h / 2));
    double legend_x = kLeft;
    for (const OutcomeStyle& s : kOutcomes) {
        svg.add(R"(<rect x="{:.1f}" y="{:.1f}" width="12" height="12" fill="{}"/>)", legend_x,
                chart1_bottom + 46, s.colour);
        svg.text(legend_x + 16, chart1_bottom + 56, to_string(s.outcome));
        legend_x += 110;
    }

    // Chart 2.
    const double bottom = chart2_top + kChart2H;
    const Scale y{-kRateErrorLimit, kRateErrorLimit, bottom, chart2_top, false};
    svg.text(kLeft, chart2_top - 22,
             "Error of the rate UART2 runs at, against the host's actual rate",
             R"(font-size="14" font-weight="bold")");
    rate_axis(svg, x, chart2_top, bottom, true);
    for (double e = -kRateErrorLimit; e <= kRateErrorLimit; e += 5) {
        svg.add(R"(<line x1="{0:.1f}" y1="{2:.1f}" x2="{1:.1f}" y2="{2:.1f}" class="grid"/>)",
                kLeft, kLeft + kPlotW, y(e));
        svg.text(kLeft - 8, y(e) + 4, fmt::format("{:+g} %", e), R"(text-anchor="end")");
    }
    svg.add(R"(<rect x="{:.1f}" y="{:.1f}" width="{:.1f}" height="{:.1f}" class="band"/>)", kLeft,
            y(kDecodeBandHigh), kPlotW, y(kDecodeBandLow) - y(kDecodeBandHigh));
    svg.add(R"(<rect x="{:.1f}" y="{:.1f}" width="{:.1f}" height="{:.1f}" class="frame"/>)", kLeft,
            chart2_top, kPlotW, kChart2H);
    // The characters side by side within a rate's cell: those that measure the same run
    // would hide each other.
    auto char_offset = [&](std::size_t k) {
        return chars.size() < 2 ? 0.0 : (double(k) / double(chars.size() - 1) - 0.5) * cell_w * 0.8;
    };
    svg.add(R"(<g id="chart-rate-error">)");
    for (const PointResult& r : rows) {
        if (!r.uart_error_percent)
            continue;
        const std::size_t k =
            std::find(chars.begin(), chars.end(), r.point.first_char) - chars.begin();
        const double e = *r.uart_error_percent;
        const bool beyond = std::abs(e) > kRateErrorLimit;
        svg.add(R"(<circle class="mark {} c{}{}" cx="{:.1f}" cy="{:.1f}" r="2.2"/>)",
                style_of(r.outcome).css, k % kCharColours.size(), beyond ? " beyond" : "",
                x(r.point.rate.baud) + char_offset(k),
                y(std::clamp(e, -kRateErrorLimit, kRateErrorLimit)));
    }
    svg.add("</g>");
    svg.text(kLeft + kPlotW / 2, bottom + 34, "host rate (Bd, log scale)",
             R"(text-anchor="middle")");
    svg.text(24, chart2_top + kChart2H / 2, "UART2 rate error (%)",
             fmt::format(R"~(text-anchor="middle" transform="rotate(-90 24 {:.1f})")~",
                         chart2_top + kChart2H / 2));
    double legend_y = chart2_top + 10;
    svg.add(R"(<rect x="{:.1f}" y="{:.1f}" width="12" height="12" class="band"/>)",
            kLeft + kPlotW + 10, legend_y - 10);
    svg.text(kLeft + kPlotW + 28, legend_y, "16x receiver decodes");
    svg.text(kLeft + kPlotW + 28, legend_y + 14,
             fmt::format("every bit ({:+.2f} % to {:+.2f} %)", kDecodeBandLow, kDecodeBandHigh),
             R"(font-size="10")");
    legend_y += 40;
    for (std::size_t k = 0; k < chars.size(); ++k) {
        svg.add(R"(<circle cx="{:.1f}" cy="{:.1f}" r="4" fill="{}"/>)", kLeft + kPlotW + 16,
                legend_y - 4, kCharColours[k % kCharColours.size()]);
        svg.text(kLeft + kPlotW + 28, legend_y,
                 fmt::format("first character {}", char_name(chars[k])));
        legend_y += 16;
    }
    svg.text(kLeft + kPlotW + 10, legend_y + 8, "hollow: beyond ±20 %, drawn at the edge",
             R"(font-size="10")");
    svg.add("</svg>");
    return svg.out;
}

}  // namespace vboard
