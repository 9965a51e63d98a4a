// A sweep point's row from the run's JSON summary (banner, echo, outcome), and the summary of
// working ranges made from the rows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/sweep_point.h"
#include "cli/sweep_table.h"

namespace vboard::test {
namespace {

const SweepPoint kPoint{7, {9600, 0}, '0', "hi"};

std::string hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes)
        out += fmt::format("{:02x}", c);
    return out;
}

// A run summary in which the host received `received`, byte k at k ms.
std::string summary(const std::string& received, unsigned framing_errors = 0,
                    const char* end = "time reached", bool detected = true) {
    std::vector<double> at;
    for (std::size_t k = 0; k < received.size(); ++k)
        at.push_back(double(k + 1) / 1000);
    nlohmann::json j = {
        {"pulse_count", 10416},
        {"baud_rate", detected ? nlohmann::json(9600) : nlohmann::json(nullptr)},
        {"uart_divisor", 130},
        {"uart_baud", 20e6 / (16 * 130)},
        {"received_hex", hex(received)},
        {"received_seconds", at},
        {"framing_errors", framing_errors},
        {"lost_bytes", 1},
        {"end", end},
    };
    return j.dump();
}

struct RowCase {
    const char* name;
    std::string run_json;
    Outcome outcome;
    bool banner;
    bool echo;
    double banner_seconds;  // 0: none
};

void PrintTo(const RowCase& c, std::ostream* os) {
    *os << c.name;
}

class PointRow : public ::testing::TestWithParam<RowCase> {};

const std::string kBanner = "ORVEL-DK42 \n";
const std::string kCredit = "Orvel Labs auto-baud echo \n";

TEST_P(PointRow, FromTheRunSummary) {
    const RowCase& c = GetParam();
    const PointResult r = point_result(kPoint, c.run_json);
    EXPECT_EQ(to_string(r.outcome), to_string(c.outcome));
    EXPECT_EQ(r.banner_intact, c.banner);
    EXPECT_EQ(r.echo_intact, c.echo);
    if (c.banner_seconds == 0)
        EXPECT_FALSE(r.banner_seconds);
    else
        EXPECT_EQ(r.banner_seconds, c.banner_seconds);
    EXPECT_EQ(r.pulse_count, 10416);
    EXPECT_EQ(r.uart_divisor, 130u);
    EXPECT_DOUBLE_EQ(*r.uart_error_percent, (20e6 / 2080 / 9600 - 1) * 100);
    EXPECT_EQ(r.lost_bytes, 1u);
    EXPECT_EQ(r.point.number, 7u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PointRow,
    ::testing::Values(
        // The detection character's byte first, its tail echoed within the banner line.
        RowCase{"echoes_before_and_inside_banner",
                summary(std::string(1, '\0') +
                        "OR\xfe"
                        "VEL-DK42 \n" +
                        kCredit + "hi"),
                Outcome::Ok, true, true, 0.014},
        RowCase{"banner_first", summary(kBanner + "hi"), Outcome::Ok, true, true, 0.012},
        RowCase{"three_strays", summary("\x01\x02OR\x03VEL-DK42 \nhi"), Outcome::Garbled, false,
                true, 0},
        RowCase{"no_echo", summary("\x01" + kBanner + "h"), Outcome::Garbled, true, false, 0.013},
        RowCase{"echo_interrupted", summary(kBanner + "hxi"), Outcome::Garbled, true, false, 0.012},
        RowCase{"framing_error", summary(kBanner + "hi", 1), Outcome::Garbled, true, true, 0.012},
        RowCase{"nothing", summary(""), Outcome::Garbled, false, false, 0},
        RowCase{"no_detection", summary("", 0, "time reached", false), Outcome::NoDetection, false,
                false, 0},
        RowCase{"stuck", summary(kBanner + "hi", 0, "stuck"), Outcome::Stalled, true, true, 0.012}),
    [](const auto& info) { return std::string(info.param.name); });

// A good summary with one field changed.
std::string patched(const nlohmann::json& patch) {
    nlohmann::json j = nlohmann::json::parse(summary("ab"));
    j.merge_patch(patch);
    return j.dump();
}

TEST(PointRow, MalformedSummaryIsAnError) {
    const std::vector<std::string> bad{
        "",
        "{",
        "[]",
        R"({"pulse_count": 1})",
        patched({{"received_hex", "6"}}),
        patched({{"received_seconds", {0.1}}}),
        patched({{"pulse_count", 70000}}),
        patched({{"framing_errors", -1}}),
        patched({{"uart_baud", "fast"}}),
        patched({{"end", 3}}),
    };
    for (const std::string& text : bad) {
        try {
            point_result(kPoint, text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const SweepError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("not a run summary: ")) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
    }
}

PointResult row(std::uint8_t c, double baud, double error, Outcome outcome, double uart_error) {
    PointResult r;
    r.point = {0, {baud, error}, c, "x"};
    r.outcome = outcome;
    r.uart_error_percent = uart_error;
    return r;
}

// A rate works when all its points do; ranges end at a rate where one does not. The standard
// rates' table counts the points that work, a dash where a character has no point at that rate.
TEST(SweepSummary, ContiguousRatesWhereEveryPointWorksAndTheStandardRates) {
    const Outcome ok = Outcome::Ok, bad = Outcome::Garbled;
    const std::vector<PointResult> rows{
        row('0', 1200, -1, bad, 300),  row('0', 1200, 1, ok, 1),    //
        row('0', 2400, -1, ok, -0.5),  row('0', 2400, 1, ok, 0.5),  //
        row('0', 4800, -1, ok, -3.25), row('0', 4800, 1, ok, 0.5),  //
        row('0', 9600, -1, ok, 0),     row('0', 9600, 1, bad, 9),   //
        row('0', 19200, -1, ok, 2),    row('0', 19200, 1, ok, -1),  //
        row('U', 1200, -1, bad, 400),  row('U', 1200, 1, Outcome::Failed, 0),
    };
    EXPECT_EQ(sweep_summary(rows),
              "12 points: 8 ok, 3 garbled, 1 failed\n"
              "first character 0x30 '0': works at\n"
              "  2400 to 4800 Bd (2 rates), worst UART rate error -3.25 % (at 4800 Bd, host "
              "clock -1 %)\n"
              "  19200 to 19200 Bd (1 rate), worst UART rate error +2.00 % (at 19200 Bd, host "
              "clock -1 %)\n"
              "first character 0x55 'U': works at no rate\n"
              "standard rates: clock errors that work, of 2\n"
              "       Bd  0x30 '0'  0x55 'U'\n"
              "     1200         1         0\n"
              "     2400         2         -\n"
              "     4800         2         -\n"
              "     9600         1         -\n"
              "    19200         2         -\n");
}

}  // namespace
}  // namespace vboard::test
