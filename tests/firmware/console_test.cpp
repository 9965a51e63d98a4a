// The console on UART2: fputc and printf, and the receive handlers with UART2's echo.
#include <string>

#include "firmware_board.h"

namespace vboard::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint32_t kUart0 = 0x4006A000, kUart2 = 0x4006C000;

class ConsoleTest : public FirmwareTest {
  protected:
    void SetUp() override {
        run_to_main();
        set_up(kUart2);
    }
    void TearDown() override { EXPECT_THAT(diagnostics(), IsEmpty()); }

    // UART_Init at 115200 Bd (divisor 11: 113636 Bd), 8N1, receiver and transmitter.
    void set_up(std::uint32_t uart, std::uint16_t parity = 0) {
        call("UART_Init", {uart, harness_.place(UartInitRecord{115200, 0, 0, parity, 0x0C, 0})});
    }
    // The bytes written to UART2_D, each checked to be fputc's: reads of S1 until TDRE, the
    // write, a read of S2 and one read of S1 that finds TC 0.
    std::string bytes_sent_by_fputc() {
        const std::vector<Access> a = accesses();
        std::string sent;
        std::size_t i = 0;
        while (i < a.size()) {
            SCOPED_TRACE("byte " + std::to_string(sent.size()));
            while (i < a.size() && a[i].kind == 'R' && a[i].reg == "UART2_S1" &&
                   (a[i].value & 0x80) == 0)
                ++i;
            if (i + 4 > a.size()) {
                ADD_FAILURE() << "incomplete fputc at access " << i;
                break;
            }
            EXPECT_EQ(a[i], R8("UART2_S1", a[i].value & 0xFF));
            EXPECT_NE(a[i].value & 0x80, 0u) << "TDRE before the write";
            EXPECT_EQ(a[i + 1].kind, 'W');
            EXPECT_EQ(a[i + 1].reg, "UART2_D");
            sent.push_back(static_cast<char>(a[i + 1].value));
            EXPECT_EQ(a[i + 2], R8("UART2_S2", 0x00));
            EXPECT_EQ(a[i + 3], R8("UART2_S1"));
            EXPECT_EQ(a[i + 3].value & 0x40, 0u) << "TC 0 at the first poll";
            i += 4;
        }
        return sent;
    }
};

TEST_F(ConsoleTest, FputcSendsTheLowByteAndReturnsItsArgument) {
    mark();
    EXPECT_EQ(call("fputc", {0x141, 0}), 0x141u);
    EXPECT_THAT(accesses(), ElementsAre(R8("UART2_S1", 0xC0), W8("UART2_D", 0x41),
                                        R8("UART2_S2", 0x00), R8("UART2_S1", 0x80)));
    wait_ms(1);
    EXPECT_EQ(board_.host().received_bytes(), "A");
}

struct PrintCase {
    const char* name;
    std::string text;
};
void PrintTo(const PrintCase& c, std::ostream* os) {
    *os << c.name;
}

class PrintfTest : public ConsoleTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(PrintfTest, EveryByteGoesOutUnchangedThroughFputc) {
    const std::string& text = GetParam().text;
    mark();
    EXPECT_EQ(call("printf", {place_string(text)}), text.size());
    EXPECT_EQ(bytes_sent_by_fputc(), text);
    wait_ms(2);
    EXPECT_EQ(board_.host().received_bytes(), text);
    EXPECT_EQ(board_.host().framing_errors(), 0u);
}

std::string high_bytes() {
    std::string s;
    for (int b = 0x80; b <= 0xFF; ++b)
        s.push_back(static_cast<char>(b));
    return s;
}

INSTANTIATE_TEST_SUITE_P(Strings, PrintfTest,
                         ::testing::Values(PrintCase{"Empty", ""},
                                           // A line feed is the single byte 0x0A.
                                           PrintCase{"BannerLine", "ORVEL-DK42 \n"},
                                           PrintCase{"PercentSignsConvertNothing", "%d %s %% %n\n"},
                                           PrintCase{"Bytes80ToFF", high_bytes()}),
                         [](const auto& info) { return std::string(info.param.name); });

// main's greeting, from reset: its printf of the banner line hands the twelve bytes, in order
// and each as a value from 0 to 255, to fputc, one call each, and returns 12.
TEST(MainsPrintf, BannerLineIsTwelveCallsOfFputc) {
    Board board;
    board.load(firmware_image_path());
    board.host().wait(10 * kPicosPerMilli);
    board.host().send("0");
    ASSERT_EQ(board.run_to("printf").reason, StopReason::Address);
    Machine& m = board.machine();
    const std::uint32_t fputc = m.symbol_address("fputc");
    const std::uint32_t back = m.reg(14) & ~1u;
    std::string handed;
    for (;;) {
        const RunResult r = board.run({m.now() + 10 * kPicosPerMilli, {fputc, back}});
        ASSERT_EQ(r.reason, StopReason::Address) << r.message;
        if (m.pc() == back)
            break;
        EXPECT_LE(m.reg(0), 0xFFu) << "byte " << handed.size();
        handed.push_back(static_cast<char>(m.reg(0)));
    }
    EXPECT_EQ(handed, "ORVEL-DK42 \n");
    EXPECT_EQ(m.reg(0), 12u);
}

class EchoTest : public ConsoleTest, public ::testing::WithParamInterface<std::uint8_t> {};

// One echoed byte: S1 with RDRF, D, S1 until TDRE, the write of D, and the S1 that ends it.
TEST_P(EchoTest, EveryByteValueIsSentBackUnchanged) {
    const std::uint8_t byte = GetParam();
    board_.uart2().inject_received(byte);
    mark();
    call("UART2_IRQHandler");
    EXPECT_THAT(accesses(),
                ElementsAre(R8("UART2_S1", 0xE0), R8("UART2_D", byte), R8("UART2_S1", 0xC0),
                            W8("UART2_D", byte), R8("UART2_S1", 0x80)));
    wait_ms(1);
    EXPECT_EQ(board_.host().received_bytes(), std::string(1, static_cast<char>(byte)));
}

INSTANTIATE_TEST_SUITE_P(Values, EchoTest, ::testing::Values(0x00, 0x41, 0x7F, 0x80, 0xFF),
                         [](const auto& info) {
                             return "Byte" + std::to_string(static_cast<int>(info.param));
                         });

// Bytes that arrive while the handler echoes are echoed in the same call.
TEST_F(ConsoleTest, BytesArrivingDuringTheEchoAreEchoedInTheSameCall) {
    board_.uart2().inject_received('x');
    mark();
    // During the wait for TDRE of the first and of the second echo.
    harness_.at_access(3, [this](const AccessRecord&) { board_.uart2().inject_received('y'); });
    harness_.at_access(7, [this](const AccessRecord&) { board_.uart2().inject_received('z'); });
    call("UART2_IRQHandler");
    EXPECT_THAT(accesses(),
                ElementsAre(R8("UART2_S1", 0xE0), R8("UART2_D", 'x'), R8("UART2_S1", 0xC0),
                            W8("UART2_D", 'x'),
                            // 'x' went on into the shift register: the buffer is free.
                            R8("UART2_S1", 0xA0), R8("UART2_D", 'y'), R8("UART2_S1", 0x80),
                            W8("UART2_D", 'y'),
                            // 'y' waits in the buffer until 'x' has left.
                            R8("UART2_S1", 0x20), R8("UART2_D", 'z'), Poll8("UART2_S1", 0x00),
                            R8("UART2_S1", 0x80), W8("UART2_D", 'z'), R8("UART2_S1", 0x00)));
    wait_ms(1);
    EXPECT_EQ(board_.host().received_bytes(), "xyz");
    EXPECT_EQ(board_.uart2().lost_tx_bytes(), 0u);
}

// With the receive interrupt on, three bytes sent back to back on the line come back in order.
TEST_F(ConsoleTest, BackToBackBytesOnTheLineAreEchoedInOrder) {
    call("UART_ITConfig", {kUart2, 0x20, 1});
    call("NVIC_Init", {14, 2});
    mark();
    board_.host().send("abc");
    wait_ms(2);
    EXPECT_EQ(board_.host().received_bytes(), "abc");
    EXPECT_THAT(accesses({"UART2_D"}),
                ElementsAre(R8("UART2_D", 'a'), W8("UART2_D", 'a'), R8("UART2_D", 'b'),
                            W8("UART2_D", 'b'), R8("UART2_D", 'c'), W8("UART2_D", 'c')));
    EXPECT_EQ(board_.uart2().rx_overruns(), 0u);
    EXPECT_EQ(board_.uart2().status1() & 0x20, 0u);
}

// A break: the line held low through the stop bit gives 0x00 with FE.
TEST_F(ConsoleTest, AByteWithAFramingErrorIsEchoed) {
    board_.host_to_board().set(false, board_.machine().now());
    wait_ms(1);
    board_.host_to_board().set(true, board_.machine().now());
    mark();
    call("UART2_IRQHandler");
    EXPECT_THAT(accesses(),
                ElementsAre(R8("UART2_S1", 0xE2), R8("UART2_D", 0x00), R8("UART2_S1", 0xC0),
                            W8("UART2_D", 0x00), R8("UART2_S1", 0x80)));
}

// With even parity set up, the host's 0x01 (one 1 bit among the eight) has a parity error; the
// line has been idle since, so IDLE is set as well.
TEST_F(ConsoleTest, AByteWithAParityErrorIsEchoed) {
    set_up(kUart2, 0x02);
    board_.host().send("\x01");
    wait_ms(1);
    mark();
    call("UART2_IRQHandler");
    EXPECT_THAT(accesses(),
                ElementsAre(R8("UART2_S1", 0xF1), R8("UART2_D", 0x01), R8("UART2_S1", 0xC0),
                            W8("UART2_D", 0x01), R8("UART2_S1", 0x80)));
}

// A byte that waits in UART_D while the next one arrives: that one is lost to the overrun (the
// board reports it), and the waiting byte is echoed with OR set beside RDRF.
class EchoAfterAnOverrunTest : public ConsoleTest {
  protected:
    void TearDown() override {
        EXPECT_THAT(diagnostics(),
                    ElementsAre("UART2: receive overrun: byte 0x62 lost (RDRF still set)"));
    }
};

TEST_F(EchoAfterAnOverrunTest, TheWaitingByteIsEchoed) {
    board_.uart2().inject_received('a');
    board_.uart2().inject_received('b');
    mark();
    call("UART2_IRQHandler");
    EXPECT_THAT(accesses(),
                ElementsAre(R8("UART2_S1", 0xE8), R8("UART2_D", 'a'), R8("UART2_S1", 0xC0),
                            W8("UART2_D", 'a'), R8("UART2_S1", 0x80)));
    wait_ms(1);
    EXPECT_EQ(board_.host().received_bytes(), "a");
}

class OtherUartHandlerTest : public ConsoleTest, public ::testing::WithParamInterface<unsigned> {};

// UART0's and UART1's handlers drop what they receive, and return.
TEST_P(OtherUartHandlerTest, ReadsDAndReturns) {
    const unsigned uart = GetParam();
    set_up(kUart0 + 0x1000 * uart);
    board_.uart(uart).inject_received(0x55);
    mark();
    call("UART" + std::to_string(uart) + "_IRQHandler");
    const std::string name = "UART" + std::to_string(uart);
    EXPECT_THAT(accesses(),
                ElementsAre(R8(name + "_S1", 0xE0), R8(name + "_D", 0x55), R8(name + "_S1", 0xC0)));
    EXPECT_EQ(board_.uart(uart).status1(), 0xC0);
    EXPECT_TRUE(board_.host().received_bytes().empty());
}

INSTANTIATE_TEST_SUITE_P(Uart0And1, OtherUartHandlerTest, ::testing::Values(0u, 1u),
                         [](const auto& info) { return "Uart" + std::to_string(info.param); });

}  // namespace
}  // namespace vboard::test
