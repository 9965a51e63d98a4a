// Whole runs from reset at 115200 Bd: every byte the host sends comes back, whole and in order,
// between the bytes of main's text.
#include "system_board.h"

namespace vboard::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::uint8_t kUartS1Rdrf = 0x20;
constexpr std::uint8_t kUartS1Tdre = 0x80;

// The byte UART2's receiver makes of the first character '0' at its reset divisor, and the
// second frame it starts in that character before UART_Init, lost to an overrun (see
// detection_test.cpp).
constexpr std::uint8_t kFirstCharacterEcho = 0x00;
const std::string kFirstCharacterOverrun = detection_overrun(0xF0);

class EchoTest : public SystemTest {
  protected:
    EchoTest() : SystemTest({115200, 0}) {}

    // The writes of UART2_D, checking that the host decoded exactly those bytes, in order and
    // each one whole.
    UartTraffic traffic() {
        UartTraffic t = uart2_traffic();
        EXPECT_TRUE(host_decoded_exactly(t));
        return t;
    }

    Picos last_main_write() {
        const UartTraffic t = uart2_traffic();
        return t.main_index.empty() ? 0 : t.writes[t.main_index.back()].at;
    }
};

// Every byte value in bursts of 32, each sent while a heartbeat pass prints: a burst starts
// 1 ms before the pass and lasts about 4 ms, the pass about 3.4 ms.
TEST_F(EchoTest, EveryByteValueComesBackInOrderBetweenMainsBytes) {
    host_sends("0", kFirstCharacterAt);
    run_until(400 * kPicosPerMilli);
    constexpr unsigned kBursts = 8;
    const std::vector<std::uint8_t> all = every_byte_value();
    for (unsigned b = 0; b < kBursts; ++b) {
        const Picos next_pass = last_main_write() + kHeartbeat;
        const Picos now = board_.machine().now();
        ASSERT_LT(now, next_pass - kPicosPerMilli);
        host_sends(std::vector<std::uint8_t>(all.begin() + 32 * b, all.begin() + 32 * (b + 1)),
                   next_pass - kPicosPerMilli - now, 40 * kPicosPerMicro);
        run_until(next_pass + 400 * kPicosPerMilli);
    }

    const UartTraffic s = traffic();
    std::vector<std::uint8_t> echoed{kFirstCharacterEcho};
    echoed.insert(echoed.end(), all.begin(), all.end());
    EXPECT_THAT(s.echoes, ElementsAreArray(echoed));
    EXPECT_EQ(s.main, main_text(1 + kBursts));
    EXPECT_THAT(diagnostics(), ElementsAre(kFirstCharacterOverrun));
    EXPECT_EQ(board_.uart2().lost_tx_bytes(), 0u);
    EXPECT_EQ(ptc_[0].edges.size(), 1 + kBursts);

    // The echoes did land inside the passes: count those between two bytes of one pass.
    const std::size_t greeting = kBannerLine.size() + kCreditLine.size();
    const std::size_t pass = kBanner.size() + kCreditLine.size();
    std::vector<unsigned> inside(1 + kBursts);
    std::size_t main_seen = 0;
    for (const UartWrite& w : s.writes) {
        if (!w.echo) {
            ++main_seen;
        } else if (main_seen > greeting && (main_seen - greeting) % pass != 0) {
            ++inside[(main_seen - greeting) / pass];
        }
    }
    for (unsigned k = 1; k <= kBursts; ++k)
        EXPECT_GT(inside[k], 16u) << "pass " << k;
}

// A byte arrives at the read of UART_S1 in which main's UART_SendData finds TDRE 1. Interrupts
// are masked from that read to main's write of UART_D, so the echo follows main's byte instead
// of filling UART_D in between, and no byte is lost.
struct WindowCase {
    const char* name;
    std::size_t index;  // of main's byte in main's text
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name;
}

class SendDataWindowTest : public ::testing::WithParamInterface<WindowCase>, public EchoTest {};

TEST_P(SendDataWindowTest, AByteArrivingAfterTheTdreReadIsEchoedAfterMainsByte) {
    const WindowCase& c = GetParam();
    constexpr std::uint8_t kArriving = 0x5A;
    const std::string text = main_text(2);
    const auto byte = static_cast<std::uint8_t>(text.at(c.index));
    host_sends("0", kFirstCharacterAt);
    if (c.index < main_text(0).size())
        run_to_uart_init();
    else
        run_until(400 * kPicosPerMilli);

    // Main's write of that byte; the access before it is its read of S1.
    std::size_t main_writes = uart2_traffic().main.size();
    EchoClassifier classifier(board_.machine());
    const std::uint64_t write = find_access(
        [&](const AccessRecord& r) {
            return classifier.classify(r) == EchoClassifier::Kind::MainWrite &&
                   main_writes++ == c.index;
        },
        kHeartbeat + 100 * kPicosPerMilli);
    ASSERT_GT(write, 1u);
    harness_.at_access(write - 1, [&](const AccessRecord& r) {
        EXPECT_EQ(board_.machine().register_name(r.address), "UART2_S1");
        EXPECT_NE(r.value & kUartS1Tdre, 0u);
        board_.uart2().inject_received(kArriving);
        mark();
    });
    run_for(kHeartbeat + 100 * kPicosPerMilli);

    // After that read: main's write, then the handler with the byte that arrived.
    const std::vector<Access> log = accesses();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], W8("UART2_D", byte));
    EXPECT_EQ(log[1].reg, "UART2_S1");
    EXPECT_NE(log[1].value & kUartS1Rdrf, 0u);
    EXPECT_EQ(log[2], R8("UART2_D", kArriving));
    auto echo = log.begin() + 3;
    while (echo != log.end() && *echo == Poll8("UART2_S1"))
        ++echo;
    ASSERT_NE(echo, log.end());
    EXPECT_EQ(*echo, W8("UART2_D", kArriving));

    const UartTraffic s = traffic();
    EXPECT_EQ(s.main, text);
    EXPECT_THAT(s.echoes, ElementsAre(kFirstCharacterEcho, kArriving));
    EXPECT_EQ(board_.uart2().lost_tx_bytes(), 0u);
    EXPECT_THAT(diagnostics(), ElementsAre(kFirstCharacterOverrun));
}

INSTANTIATE_TEST_SUITE_P(
    MainsByte, SendDataWindowTest,
    ::testing::Values(
        // Mid-line: the transmitter shifts main's previous byte, main's byte waits in UART_D.
        WindowCase{"FifthOfTheBannerLine", 4},
        // After the 500 ms wait the line is idle: main's byte goes straight to the shifter.
        WindowCase{"FirstOfTheSecondPass",
                   kBannerLine.size() + 2 * kCreditLine.size() + kBanner.size()}),
    [](const auto& info) { return std::string(info.param.name); });

// A byte that waits in UART2's receiver when main enables the receive interrupt is echoed at
// once, ahead of the banner line. Injected while main waits for the first pulse, it holds
// RDRF, so the frame the receiver makes of the first character (at its reset divisor) is the
// one lost to an overrun. At 57600 Bd nothing else of that character is received.
class WaitingByteTest : public SystemTest {
  protected:
    WaitingByteTest() : SystemTest({57600, 0}) {}
};

TEST_F(WaitingByteTest, IsEchoedAheadOfTheBannerLine) {
    constexpr std::uint8_t kWaiting = 0xA5;
    run_until(kFirstCharacterAt / 2);
    board_.uart2().inject_received(kWaiting);
    host_sends("0", kFirstCharacterAt / 2);
    run_until(100 * kPicosPerMilli);

    std::string expected(1, static_cast<char>(kWaiting));
    expected += main_text(1);
    EXPECT_EQ(host_text(), expected);
    EXPECT_THAT(diagnostics(), ElementsAre(detection_overrun(0x00)));
}

}  // namespace
}  // namespace vboard::test
