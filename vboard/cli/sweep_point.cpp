#include "cli/sweep_point.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vboard {

namespace {

// The firmware's first line, printed once UART2 runs at the detected rate.
constexpr std::string_view kBannerLine = "ORVEL-DK42 \n";
// What main prints before it waits half a second: the banner line, the credit line and the
// first heartbeat line.
constexpr double kGreetingBytes = 77;
constexpr double kBitsPerFrame = 10;
// The bytes the board may send back of the first character, before or among those of the
// banner line: what its receiver made of the character at the reset divisor, and of its tail.
constexpr std::size_t kDetectionEchoes = 2;

constexpr std::uint64_t kAnyCount = std::numeric_limits<std::uint64_t>::max();

Picos bits(const SweepPoint& point, double count) {
    return static_cast<Picos>(
        std::llround(count * static_cast<double>(kPicosPerSecond) / point.rate.actual_baud()));
}

// The index of the banner line's last byte when `received` starts with it, among at most
// kDetectionEchoes other bytes.
std::optional<std::size_t> banner_end(const std::vector<std::uint8_t>& received) {
    std::size_t matched = 0;
    std::size_t strays = 0;
    for (std::size_t i = 0; i < received.size(); ++i) {
        if (received[i] == static_cast<std::uint8_t>(kBannerLine[matched])) {
            if (++matched == kBannerLine.size())
                return i;
        } else if (++strays > kDetectionEchoes) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::uint64_t count_of(const nlohmann::json& j, const char* name, std::uint64_t max) {
    const nlohmann::json& v = j.at(name);
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max)
        throw SweepError(fmt::format("'{}' is not a count", name));
    return v.get<std::uint64_t>();
}

template <class T>
std::optional<T> count_or_null(const nlohmann::json& j, const char* name) {
    if (j.at(name).is_null())
        return std::nullopt;
    return static_cast<T>(count_of(j, name, std::numeric_limits<T>::max()));
}

std::optional<double> number_or_null(const nlohmann::json& j, const char* name) {
    const nlohmann::json& v = j.at(name);
    if (v.is_null())
        return std::nullopt;
    if (!v.is_number())
        throw SweepError(fmt::format("'{}' is not a number", name));
    return v.get<double>();
}

std::optional<double> error_percent(std::optional<double> rate, double host) {
    if (!rate)
        return std::nullopt;
    return (*rate / host - 1.0) * 100.0;
}

}  // namespace

RunOptions point_run(const SweepPoint& point, const std::string& firmware) {
    RunOptions run;
    run.firmware = firmware;
    run.rate = point.rate;
    run.host_receiver = point.receiver;
    run.json = true;
    run.json_bytes = true;
    const std::vector<std::uint8_t> text(point.text.begin(), point.text.end());
    // The greeting at up to 10 % below the host's rate, and the rate computation.
    const Picos greeting = bits(point, kGreetingBytes * kBitsPerFrame * 1.1) + kPicosPerMilli;
    run.steps = {{{point.first_char}, 0, 0}, {{}, 0, greeting}, {text, 0, 0}};
    // The echo of the last byte ends a frame after the byte itself; a few frames to spare.
    run.run_for = run.start_at + greeting +
                  bits(point, kBitsPerFrame * static_cast<double>(1 + text.size() + 3)) +
                  kPicosPerMilli;
    return run;
}

std::string_view to_string(Outcome outcome) {
    switch (outcome) {
        case Outcome::Ok:
            return "ok";
        case Outcome::Garbled:
            return "garbled";
        case Outcome::NoDetection:
            return "no detection";
        case Outcome::Stalled:
            return "stalled";
        case Outcome::Failed:
            break;
    }
    return "failed";
}

PointResult point_result(const SweepPoint& point, std::string_view run_json) {
    PointResult r;
    r.point = point;
    std::vector<std::uint8_t> received;
    std::vector<double> received_seconds;
    try {
        const nlohmann::json j = nlohmann::json::parse(run_json);
        r.pulse_count = count_or_null<std::uint16_t>(j, "pulse_count");
        r.baud_rate = count_or_null<std::uint32_t>(j, "baud_rate");
        r.uart_divisor = static_cast<unsigned>(count_of(j, "uart_divisor", 0x1FFF));
        r.uart_baud = number_or_null(j, "uart_baud");
        const std::string hex = j.at("received_hex").get<std::string>();
        if (!hex.empty()) {
            HexBytes bytes = parse_hex_bytes(hex);
            if (!bytes.error.empty())
                throw SweepError("'received_hex' is not hex");
            received = std::move(bytes.bytes);
        }
        received_seconds = j.at("received_seconds").get<std::vector<double>>();
        if (received_seconds.size() != received.size())
            throw SweepError("'received_seconds' does not match 'received_hex'");
        r.framing_errors = count_of(j, "framing_errors", kAnyCount);
        r.lost_bytes = count_of(j, "lost_bytes", kAnyCount);
        r.end = j.at("end").get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        throw SweepError(fmt::format("not a run summary: {}", e.what()));
    } catch (const SweepError& e) {
        throw SweepError(fmt::format("not a run summary: {}", e.what()));
    }

    const double host = point.rate.actual_baud();
    r.baud_error_percent =
        error_percent(r.baud_rate ? std::optional<double>(*r.baud_rate) : std::nullopt, host);
    r.uart_error_percent = error_percent(r.uart_baud, host);
    if (const auto end = banner_end(received)) {
        r.banner_intact = true;
        r.banner_seconds = received_seconds[*end];
    }
    const std::string text(received.begin(), received.end());
    r.echo_intact = text.find(point.text) != std::string::npos;

    if (r.end != "time reached")
        r.outcome = Outcome::Stalled;
    else if (!r.baud_rate)
        r.outcome = Outcome::NoDetection;
    else if (r.banner_intact && r.echo_intact && r.framing_errors == 0)
        r.outcome = Outcome::Ok;
    else
        r.outcome = Outcome::Garbled;
    return r;
}

PointResult failed_point(const SweepPoint& point, std::string message) {
    PointResult r;
    r.point = point;
    r.outcome = Outcome::Failed;
    r.end = std::move(message);
    return r;
}

}  // namespace vboard
