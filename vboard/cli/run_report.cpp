#include "cli/run_report.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/quoted.h"

namespace vboard {

namespace {

double seconds(Picos t) {
    return static_cast<double>(t) / static_cast<double>(kPicosPerSecond);
}

std::string time_text(Picos t) {
    return fmt::format("{}.{:09}s", t / kPicosPerSecond, (t % kPicosPerSecond) / 1000);
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::string hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes)
        out += fmt::format("{:02x}", c);
    return out;
}

// " (1 note, 2 errors)": how many of each level there are, none when there are none.
std::string level_counts(const std::array<std::uint64_t, 3>& counts) {
    std::string out;
    for (Severity level : {Severity::Note, Severity::Warning, Severity::Error}) {
        const std::uint64_t n = counts[static_cast<std::size_t>(level)];
        if (n != 0)
            out += fmt::format("{}{} {}{}", out.empty() ? " (" : ", ", n, to_string(level),
                               n == 1 ? "" : "s");
    }
    return out.empty() ? out : out + ")";
}

std::uint64_t total(const std::array<std::uint64_t, 3>& counts) {
    return counts[0] + counts[1] + counts[2];
}

}  // namespace

std::string report_json(const RunReport& r) {
    nlohmann::ordered_json toggles = nlohmann::ordered_json::array();
    for (Picos t : r.ptc0_toggles)
        toggles.push_back(seconds(t));
    nlohmann::ordered_json received_at = nlohmann::ordered_json::array();
    for (Picos t : r.received_at)
        received_at.push_back(seconds(t));
    nlohmann::ordered_json diagnostics = nlohmann::ordered_json::array();
    for (const Diagnostic& d : r.diagnostics) {
        diagnostics.push_back(
            {{"at", seconds(d.at)}, {"level", std::string(to_string(d.level))}, {"text", d.text}});
    }
    nlohmann::ordered_json holds = nlohmann::ordered_json::array();
    for (const LineHold& h : r.holds)
        holds.push_back({{"at", seconds(h.at)}, {"width", seconds(h.width)}});
    nlohmann::ordered_json j = {
        {"pulse_count", or_null(r.pulse_count)},
        {"baud_rate", or_null(r.baud_rate)},
        {"uart_divisor", r.uart_divisor},
        {"uart_baud", or_null(r.uart_baud)},
        {"received_bytes", r.received_count},
        {"host_receiver", std::string(to_string(r.host_receiver))},
        {"framing_errors", r.framing_errors},
        {"lost_bytes", r.lost_bytes},
        {"uart_framing_errors", r.uart_framing_errors},
        {"uart_noise_errors", r.uart_noise_errors},
        {"line_faults",
         {{"holds", holds},
          {"noise_rate", r.noise.rate},
          {"seed", r.noise.seed},
          {"noise_flips", r.noise_flips}}},
        {"ptc0_toggle_count", r.ptc0_toggle_count},
        {"diagnostic_count", total(r.diagnostic_counts)},
        {"diagnostics", diagnostics},
        {"end", std::string(to_string(r.end.reason))},
        {"end_message", r.end.message},
        {"exit_status", r.end.reason == StopReason::Exit ? nlohmann::ordered_json(r.end.exit_status)
                                                         : nlohmann::ordered_json(nullptr)},
        {"simulated_seconds", seconds(r.end.at)},
        {"semihosting_output", r.semihosting_output},
    };
    // The arrays of each item only when asked for: they grow with the run.
    if (r.json_bytes) {
        j["received_hex"] = hex(r.received);
        j["received_seconds"] = received_at;
        j["ptc0_toggles"] = toggles;
    }
    // Texts from the image (semihosting output, symbol names in diagnostics) may hold bytes
    // that are not UTF-8, which JSON cannot carry: they become U+FFFD.
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string summary_line(const RunReport& r) {
    std::string uart =
        r.uart_baud ? fmt::format("UART2 at {:.0f} Bd (SBR {})", *r.uart_baud, r.uart_divisor)
                    : std::string("UART2 stopped");
    std::string detected;
    if (r.baud_rate)
        detected = fmt::format(", detected {} counts -> {} Bd",
                               r.pulse_count ? fmt::to_string(*r.pulse_count) : "?", *r.baud_rate);
    return fmt::format(
        "vboard: ran {} ({}); host received {} bytes, {} framing errors; {}{}; {} lost bytes; "
        "{} diagnostics{}\n",
        time_text(r.end.at), one_line(r.end.message), r.received_count, r.framing_errors, uart,
        detected, r.lost_bytes, total(r.diagnostic_counts), level_counts(r.diagnostic_counts));
}

std::string diagnostic_line(const Diagnostic& d) {
    return fmt::format("vboard: {} at {}: {}\n", to_string(d.level), time_text(d.at),
                       one_line(d.text));
}

int exit_status(const RunReport& r, std::optional<Severity> strict) {
    int status = 0;
    switch (r.end.reason) {
        case StopReason::Exit:
            status = r.end.exit_status;
            break;
        case StopReason::Breakpoint:
        case StopReason::SemihostingError:
            status = 1;
            break;
        default:
            break;
    }
    if (status == 0 && strict) {
        for (Severity level : {Severity::Note, Severity::Warning, Severity::Error}) {
            if (level >= *strict && r.diagnostic_counts[static_cast<std::size_t>(level)] != 0)
                status = 1;
        }
    }
    return status;
}

}  // namespace vboard
