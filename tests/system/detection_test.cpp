// Whole runs from reset: the host's first character sets the rate, then the greeting and the
// heartbeat at that rate.
//
// The first character reaches UART2's receiver while it still runs at its reset divisor (SBR 4,
// 312500 Bd at the 20 MHz bus clock), switched on by PWT_Init. The character's first low run,
// five of the host's bits, outlasts a whole frame there: the receiver makes 0x00 of it with a
// framing error, and that byte waits in UART_D until main enables the receive interrupt, so it
// is the first byte the host gets back, ahead of the banner line. What follows of the character
// either starts a second frame at the reset divisor, which is lost to an overrun (RDRF still
// holds the 0x00), or reaches the receiver after UART_Init, at the detected rate: a falling edge
// late in the character then starts a frame of its own, and the character's tail comes back as
// one more echo, between two bytes of the banner line.
//
// Which of the two happens depends on when UART_Init switches the receiver off and on again,
// about 47 us after the first low run ends (the rate computation). The table holds what this
// image does; with '0' at 115200 Bd the second frame completes less than a microsecond before
// UART_Init, so a change of main's timing can move the result there.
#include <algorithm>
#include <string>
#include <vector>

#include "system_board.h"

namespace vboard::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr Picos kRunEnd = 1900 * kPicosPerMilli;  // four heartbeat passes at every rate
constexpr unsigned kPasses = 4;

struct DetectionCase {
    const char* name;
    HostLineRate host;
    char first;
    std::vector<std::uint8_t> echoed;      // what the receiver made of the first character
    std::vector<std::string> diagnostics;  // an overrun when a second frame came too early
};

void PrintTo(const DetectionCase& c, std::ostream* os) {
    *os << c.name;
}

class DetectionTest : public ::testing::WithParamInterface<DetectionCase>, public SystemTest {
  protected:
    DetectionTest() : SystemTest(GetParam().host) {}
};

TEST_P(DetectionTest, RateFromTheFirstLowRunThenGreetingAndHeartbeat) {
    const DetectionCase& c = GetParam();
    host_sends(std::string(1, c.first), kFirstCharacterAt);
    const std::uint32_t rate = run_to_uart_init();
    // main's record for UART2: 8 data bits, one stop bit, no parity, receiver and transmitter,
    // the PTD6/PTD7 pair.
    EXPECT_EQ(board_.machine().reg(0), 0x4006C000u);
    UartInitRecord record{};
    board_.machine().read_bytes(board_.machine().reg(1),
                                {reinterpret_cast<std::uint8_t*>(&record), sizeof record});
    EXPECT_EQ(record.UART_WordLength, 0x00);
    EXPECT_EQ(record.UART_StopBits, 0x00);
    EXPECT_EQ(record.UART_Parity, 0x00);
    EXPECT_EQ(record.UART_Mode, 0x0C);
    EXPECT_EQ(record.UART_PIN, 0);
    run_until(kRunEnd);

    // Only the PWT (level 0) and UART2 (level 2) are enabled; SysTick runs at level 3.
    const Exceptions& exceptions = board_.machine().exceptions();
    EXPECT_EQ(exceptions.enabled_irqs(), (1u << 29) | (1u << 14));
    EXPECT_EQ(exceptions.priority_field(kExcIrq0 + 29), 0x00);
    EXPECT_EQ(exceptions.priority_field(kExcIrq0 + 14), 0x80);
    EXPECT_EQ(exceptions.priority_field(kExcSysTick), 0xC0);

    // n counts the 20 MHz clock that PWTEN started over the character's first low run.
    const auto r1 = records_of("PWT_R1");
    const auto start = std::find_if(r1.begin(), r1.end(), [](const AccessRecord& r) {
        return r.write && (r.value & Pwt::kPwten) != 0;
    });
    ASSERT_NE(start, r1.end());
    ASSERT_GE(line_.edges.size(), 2u);
    const auto n = harness_.read<std::uint16_t>("negative_pulse");
    EXPECT_EQ(n, pwt_count(start->at, line_.edges[0].first, line_.edges[1].first));
    EXPECT_NEAR(n, 20e6 * 5 / c.host.actual_baud(), 1.0);
    EXPECT_EQ(rate, 100'000'000u / n);
    const unsigned sbr = (20'000'000 / 16 + rate / 2) / rate;
    EXPECT_EQ(board_.uart2().sbr(), sbr);
    EXPECT_DOUBLE_EQ(board_.uart2().baud_rate_hz(), 20e6 / (16.0 * sbr));

    // The host decodes exactly the bytes written to UART2_D, in order, each one whole.
    const UartTraffic t = uart2_traffic();
    ASSERT_TRUE(host_decoded_exactly(t));
    const auto& host = host_received();
    EXPECT_TRUE(t.writes.at(0).echo) << "the first character's byte comes back first";
    EXPECT_THAT(t.echoes, ElementsAreArray(c.echoed));
    // The banner line alone, the credit line, then one line per pass.
    ASSERT_EQ(t.main, main_text(kPasses));
    EXPECT_THAT(diagnostics(), ElementsAreArray(c.diagnostics));

    // Each pass starts 500 ms after the previous one handed its last byte to the UART, plus
    // the instructions from that write through delay_ms to the next write: the same for every
    // pass. The line is idle by then, so the host sees the first byte start as it is written.
    const std::size_t greeting = kBannerLine.size() + kCreditLine.size();
    const std::size_t pass = kBanner.size() + kCreditLine.size();
    auto first_of = [&](unsigned k) { return t.main_index[greeting + k * pass]; };
    auto last_before = [&](unsigned k) { return t.main_index[greeting + k * pass - 1]; };
    std::vector<Picos> overhead;
    for (unsigned k = 1; k < kPasses; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(host[first_of(k)].start, t.writes[first_of(k)].at);
        overhead.push_back(host[first_of(k)].start - t.writes[last_before(k)].at - kHeartbeat);
        EXPECT_GT(overhead.back(), 0);
        EXPECT_LT(overhead.back(), 25 * kPicosPerMicro);
        EXPECT_EQ(overhead.back(), overhead.front());
    }

    // PTC0: low until the first pass, then inverted once per pass, just before its first byte.
    const auto toggles = records_of("GPIOA_PTOR");
    ASSERT_EQ(ptc_[0].edges.size(), kPasses);
    for (unsigned k = 0; k < kPasses; ++k) {
        SCOPED_TRACE(k);
        const auto [at, level] = ptc_[0].edges[k];
        EXPECT_EQ(level, k % 2 == 0);
        EXPECT_TRUE(std::any_of(toggles.begin(), toggles.end(), [at = at](const AccessRecord& r) {
            return r.write && r.value == 0x00010000 && r.at == at;
        }));
        EXPECT_GT(at, t.writes[last_before(k)].at);
        EXPECT_LT(at, t.writes[first_of(k)].at);
    }
    for (unsigned p = 1; p < 4; ++p)
        EXPECT_THAT(ptc_[p].edges, IsEmpty()) << "PTC" << p;
}

INSTANTIATE_TEST_SUITE_P(
    FirstCharacter, DetectionTest,
    ::testing::Values(
        DetectionCase{"Zero_9600", {9600, 0}, '0', {0x00, 0xFE}, {}},
        DetectionCase{"Zero_19200", {19200, 0}, '0', {0x00, 0xFE}, {}},
        DetectionCase{"Zero_38400", {38400, 0}, '0', {0x00, 0xFE}, {}},
        DetectionCase{"Zero_57600", {57600, 0}, '0', {0x00}, {}},
        DetectionCase{"Zero_115200", {115200, 0}, '0', {0x00}, {detection_overrun(0xF0)}},
        DetectionCase{"UpperP_9600", {9600, 0}, 'P', {0x00, 0xFD}, {}},
        DetectionCase{"UpperP_115200", {115200, 0}, 'P', {0x00}, {detection_overrun(0x8C)}},
        DetectionCase{"LowerP_9600", {9600, 0}, 'p', {0x00, 0xFF}, {}},
        DetectionCase{"LowerP_115200", {115200, 0}, 'p', {0x00}, {}},
        // A host clock 2 % off: the rate follows the host's actual rate.
        DetectionCase{"Zero_9600_Fast2Percent", {9600, 2}, '0', {0x00, 0xFE}, {}},
        DetectionCase{"Zero_9600_Slow2Percent", {9600, -2}, '0', {0x00, 0xFE}, {}},
        DetectionCase{"LowerP_115200_Fast2Percent", {115200, 2}, 'p', {0x00}, {}},
        DetectionCase{"LowerP_115200_Slow2Percent", {115200, -2}, 'p', {0x00}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::test
