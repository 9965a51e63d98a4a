// The board's wiring, driven through the models' registers with no program running: UART pin
// pairs, the host on UART2's line, the PWT's UART input, the transmit pin's hand-over.

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "board/board_fixture.h"

namespace vboard::test {
namespace {

constexpr std::uint32_t kSopt1 = offset_in(Sim::kRegisters, "SOPT1");
constexpr std::uint32_t kPinsel1 = offset_in(Sim::kRegisters, "PINSEL1");
constexpr std::uint32_t kPdor = Gpio::offset(Gpio::kPdor), kPsor = Gpio::offset(Gpio::kPsor),
                        kPddr = Gpio::offset(Gpio::kPddr), kPdir = Gpio::offset(Gpio::kPdir),
                        kPidr = Gpio::offset(Gpio::kPidr);
constexpr std::uint32_t kPwtR1 = offset_in(Pwt::kRegisters, "R1");
constexpr std::uint32_t kPwtR2 = offset_in(Pwt::kRegisters, "R2");
constexpr unsigned kResetSbr = 4;

// The board right after reset, with UART2's clock on and a host at exactly UART2's reset rate
// (bus clock / (16 x 4)).
struct BareBoard {
    static HostLineRate uart2_reset_rate() {
        Board probe;
        return {static_cast<double>(probe.clocks().bus_hz()) / (16.0 * kResetSbr), 0};
    }

    BareBoard() : board(uart2_reset_rate()) {
        board.sim().write(kSimScgc, 4, Sim::kScgcUart2 | Sim::kScgcPwt);
    }

    void run_for(Picos d) { run_until(board.machine().scheduler(), board.machine().now() + d); }
    // Only the events up to `t`, no look at the lines (as the core runs without an access).
    void events_until(Picos t) { fire_events_until(board.machine().scheduler(), t); }
    // Edge k of a frame the host starts at `start`.
    Picos host_edge(Picos start, double k) {
        return start + static_cast<Picos>(std::llround(k * board.host().bit_time_ps()));
    }
    bool level(Port port, unsigned bit) { return board.pin(port, bit).level(); }
    void uart2_write(std::uint32_t reg, std::uint8_t value) { board.uart2().write(reg, 1, value); }
    std::uint8_t uart2_read(std::uint32_t reg) {
        return static_cast<std::uint8_t>(*board.uart2().read(reg, 1));
    }

    Board board;
};

// Level changes of an 8N1 frame on an idle-high line.
std::size_t level_changes_of(std::uint8_t byte) {
    const unsigned frame = 0x200u | unsigned{byte} << 1;  // start 0, data LSB first, stop 1
    std::size_t n = 0;
    unsigned level = 1;
    for (unsigned k = 0; k < 10; ++k) {
        n += ((frame >> k) & 1u) != level;
        level = (frame >> k) & 1u;
    }
    return n;
}

struct PairCase {
    const char* name;
    std::uint32_t pinsel1;
    Port port;
    unsigned rx_bit, tx_bit;  // the selected pair
    Port other_port;
    unsigned other_rx, other_tx;
};

void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.name;
}

class Uart2Pair : public ::testing::TestWithParam<PairCase> {};

TEST_P(Uart2Pair, CarriesTheHostLineBothWays) {
    const PairCase& c = GetParam();
    BareBoard b;
    b.board.sim().write(kPinsel1, 4, c.pinsel1);
    b.uart2_write(uart_reg::kC2, uart_bits::kC2Te | uart_bits::kC2Re);
    EXPECT_EQ(b.board.pin_mux().rx_pin(2), Pins::index(c.port, c.rx_bit));
    EXPECT_EQ(b.board.pin_mux().tx_pin(2), Pins::index(c.port, c.tx_bit));

    LineRecorder rx_pin(b.board.pin(c.port, c.rx_bit));
    LineRecorder tx_pin(b.board.pin(c.port, c.tx_bit));
    LineRecorder other_rx(b.board.pin(c.other_port, c.other_rx));
    LineRecorder other_tx(b.board.pin(c.other_port, c.other_tx));

    b.board.host().send("A");
    b.run_for(ms(1));
    ASSERT_TRUE(b.uart2_read(uart_reg::kS1) & uart_bits::kS1Rdrf);
    EXPECT_EQ(b.uart2_read(uart_reg::kD), 'A');

    b.uart2_write(uart_reg::kD, 'Z');
    b.run_for(ms(1));
    EXPECT_EQ(b.board.host().received_bytes(), "Z");

    EXPECT_EQ(rx_pin.edges.size(), level_changes_of('A'));
    EXPECT_EQ(tx_pin.edges.size(), level_changes_of('Z'));
    EXPECT_TRUE(other_rx.edges.empty());
    EXPECT_TRUE(other_tx.edges.empty());
    EXPECT_TRUE(b.level(c.port, c.rx_bit));  // idle lines are high
    EXPECT_TRUE(b.level(c.port, c.tx_bit));
    EXPECT_FALSE(b.level(c.other_port, c.other_rx));  // nothing drives the other pair
    EXPECT_FALSE(b.level(c.other_port, c.other_tx));
    EXPECT_TRUE(b.board.diagnostics().empty()) << b.board.diagnostics().all().front().text;
}

INSTANTIATE_TEST_SUITE_P(Table, Uart2Pair,
                         ::testing::Values(PairCase{"PTD6_PTD7", 0, Port::D, 6, 7, Port::I, 0, 1},
                                           PairCase{"PTI0_PTI1", 0x2000, Port::I, 0, 1, Port::D, 6,
                                                    7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardWiring, SwitchingThePairMovesTheHostToTheNewPins) {
    BareBoard b;
    b.uart2_write(uart_reg::kC2, uart_bits::kC2Re);
    b.board.host().send("1");
    b.run_for(ms(1));
    b.board.sim().write(kPinsel1, 4, 0x2000);
    EXPECT_FALSE(b.level(Port::D, 6));
    EXPECT_TRUE(b.level(Port::I, 0));
    b.uart2_read(uart_reg::kS1);
    b.uart2_read(uart_reg::kD);
    b.board.host().send("2");
    b.run_for(ms(1));
    EXPECT_EQ(b.uart2_read(uart_reg::kS1) & (uart_bits::kS1Rdrf | uart_bits::kS1Or),
              uart_bits::kS1Rdrf);
    EXPECT_EQ(b.uart2_read(uart_reg::kD), '2');
}

struct PwtInputCase {
    const char* name;
    unsigned uartpwts;
    std::uint32_t pinsel1;
    bool measures;
};

void PrintTo(const PwtInputCase& c, std::ostream* os) {
    *os << c.name;
}

class PwtUartInput : public ::testing::TestWithParam<PwtInputCase> {};

// The PWT measuring its input 3 with EDGE 2 sees the host's '0' only when SOPT1 UARTPWTS
// routes UART2's receive line to it, whichever pins that line is on.
TEST_P(PwtUartInput, SeesUart2OnlyWhenRouted) {
    const PwtInputCase& c = GetParam();
    BareBoard b;
    b.board.sim().write(kSopt1, 4, c.uartpwts << 4);
    b.board.sim().write(kPinsel1, 4, c.pinsel1);
    b.board.pwt().write(offset_in(Pwt::kRegisters, "R1"), 4, 0x6000 | 0x1000 | Pwt::kPwten);
    b.board.host().send("0");
    b.run_for(ms(1));
    const std::uint32_t r1 = *b.board.pwt().read(offset_in(Pwt::kRegisters, "R1"), 4);
    EXPECT_EQ((r1 & Pwt::kPwtrdy) != 0, c.measures);
}

INSTANTIATE_TEST_SUITE_P(Table, PwtUartInput,
                         ::testing::Values(PwtInputCase{"uart0", 0, 0, false},
                                           PwtInputCase{"uart1", 1, 0, false},
                                           PwtInputCase{"uart2", 2, 0, true},
                                           PwtInputCase{"none", 3, 0, false},
                                           PwtInputCase{"uart2_on_PTI0", 2, 0x2000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// PTD7 as a GPIO output driving low: the UART takes it while its transmitter is on, finishes
// the character it is sending when TE goes off, and then GPIO has the pin again.
TEST(BoardWiring, TransmitPinReturnsToGpioWhenTheTransmitterStops) {
    BareBoard b;
    Gpio& gpio = b.board.gpio(Gpio::kA);
    constexpr std::uint32_t kPtd7 = 1u << 31;
    gpio.write(kPdor, 4, 0);
    gpio.write(kPddr, 4, kPtd7);
    EXPECT_FALSE(b.level(Port::D, 7));

    b.uart2_write(uart_reg::kC2, uart_bits::kC2Te);
    EXPECT_TRUE(b.level(Port::D, 7));  // the idle transmitter
    b.uart2_write(uart_reg::kD, 0x00);
    EXPECT_FALSE(b.level(Port::D, 7));  // start bit
    b.uart2_write(uart_reg::kC2, 0);
    const Picos bit = static_cast<Picos>(1e12 / b.board.uart2().baud_rate_hz());
    b.run_for(9 * bit + bit / 2);
    EXPECT_TRUE(b.board.uart2().transmitter_active());
    EXPECT_TRUE(b.level(Port::D, 7));  // the stop bit, still the UART's
    b.run_for(bit);
    EXPECT_FALSE(b.board.uart2().transmitter_active());
    EXPECT_FALSE(b.level(Port::D, 7));  // GPIO's low again
    gpio.write(kPsor, 4, kPtd7);
    EXPECT_TRUE(b.level(Port::D, 7));
    EXPECT_EQ(b.board.host().received_bytes(), std::string(1, '\0'));
}

// ---- A frame handed to the line at once ----

// The host's frame goes onto the line whole, its edges reaching the pins when something looks:
// GPIOA_PDIR read at any moment of it shows PTD6 as the line is then, and polling PDIR does not
// repeat while edges wait (up to the rise into the stop bit). The frame takes an event at its
// start and one at its end.
TEST(BoardWiring, PdirSeesTheReceivePinAsItIsDuringAFrame) {
    BareBoard b;
    Gpio& gpio = b.board.gpio(Gpio::kA);
    constexpr std::uint32_t kPtd6 = 1u << 30;
    gpio.write(kPidr, 4, ~kPtd6);
    const Picos start = b.board.machine().now();
    const std::uint64_t events = b.board.machine().scheduler().events_fired();
    b.board.host().send("U");  // 0x55: a change at every bit
    for (unsigned k = 0; k < 10; ++k) {
        b.events_until(b.host_edge(start, k + 0.5));
        const bool level = k == 9 || (k > 0 && ((0x55 >> (k - 1)) & 1));
        EXPECT_EQ(gpio.read_is_repeatable(kPdir, 4), k == 9) << "bit " << k;  // after the last
        EXPECT_EQ(*gpio.read(kPdir, 4), level ? kPtd6 : 0) << "bit " << k;
    }
    b.events_until(b.host_edge(start, 10));
    EXPECT_EQ(b.board.machine().scheduler().events_fired() - events, 2u);
}

// The PWT started in the middle of a frame on its input needs the rest of the frame's edges
// each at its time: the edge that ends the low run it measures sets PWTRDY and its interrupt
// then, with no access to look at the line.
TEST(BoardWiring, PwtStartedDuringAFrameTakesEachEdgeAtItsTime) {
    BareBoard b;
    constexpr std::uint32_t kPwtIrq = 1u << 29;
    auto irq_pending = [&b] { return (*b.board.machine().peek(0xE000E200, 4) & kPwtIrq) != 0; };
    b.board.sim().write(kSopt1, 4, 2u << 4);  // UARTPWTS: UART2's receive line
    const Picos start = b.board.machine().now();
    b.board.host().send("0");  // 0x30: low for bits 0-4, high 5-6, low 7-8, the stop bit high
    b.events_until(b.host_edge(start, 2));
    const Picos enabled = b.board.machine().now();
    // EDGE 2 (from a falling edge, every edge), input 3, PWTIE and PRDYIE.
    b.board.pwt().write(kPwtR1, 4, 0x6000 | 0x1000 | 0x60 | Pwt::kPwten);
    b.events_until(b.host_edge(start, 9) - 1);
    EXPECT_FALSE(irq_pending());
    b.events_until(b.host_edge(start, 9));
    EXPECT_TRUE(irq_pending());
    const ClockPhase counting{enabled, b.board.clocks().timer_hz(), 1};
    const std::uint64_t low =
        counting.edges_until(b.host_edge(start, 9)) - counting.edges_until(b.host_edge(start, 7));
    EXPECT_EQ(*b.board.pwt().read(kPwtR2, 4) & 0xFFFF, low);  // NPW
    EXPECT_TRUE(*b.board.pwt().read(kPwtR1, 4) & Pwt::kPwtrdy);
}

// A snapshot taken while frames' edges wait on both lines holds them: after a restore the
// rest of each frame reaches the other side as it did the first time.
TEST(BoardWiring, ASnapshotDuringFramesHoldsTheirWaitingEdges) {
    BareBoard b;
    b.uart2_write(uart_reg::kC2, uart_bits::kC2Te | uart_bits::kC2Re);
    const Picos start = b.board.machine().now();
    b.board.host().send("x");
    b.uart2_write(uart_reg::kD, 'y');
    b.events_until(b.host_edge(start, 4.5));
    const MachineSnapshot snapshot = b.board.save();
    auto rest_of_run = [&b] {
        b.run_for(ms(1));
        const HostReceivedByte& heard = b.board.host().received().at(0);
        return std::tuple(heard.value, heard.start, heard.received, b.uart2_read(uart_reg::kS1),
                          b.uart2_read(uart_reg::kD));
    };
    const auto first = rest_of_run();
    EXPECT_EQ(std::get<0>(first), 'y');
    EXPECT_EQ(std::get<4>(first), 'x');
    b.board.restore(snapshot);
    EXPECT_EQ(rest_of_run(), first);
}

// With the receiver off, UART2 takes the host's frame late, but S2 read during it shows
// RXEDGIF from the start bit on, and polling S2 does not repeat while edges wait.
TEST(BoardWiring, RxedgifShowsDuringAFrameTheReceiverTakesLate) {
    BareBoard b;
    const Picos start = b.board.machine().now();
    b.board.host().send("U");
    b.events_until(b.host_edge(start, 0.5));
    EXPECT_FALSE(b.board.uart2().read_is_repeatable(uart_reg::kS2, 1));
    EXPECT_EQ(b.uart2_read(uart_reg::kS2) & uart_bits::kS2Rxedgif, uart_bits::kS2Rxedgif);
    b.uart2_write(uart_reg::kS2, uart_bits::kS2Rxedgif);
    b.events_until(b.host_edge(start, 1.5));
    EXPECT_EQ(b.uart2_read(uart_reg::kS2) & uart_bits::kS2Rxedgif, 0);  // bit 1 is high
    b.events_until(b.host_edge(start, 2.5));
    EXPECT_EQ(b.uart2_read(uart_reg::kS2) & uart_bits::kS2Rxedgif, uart_bits::kS2Rxedgif);
    b.run_for(ms(1));
    EXPECT_TRUE(b.board.uart2().read_is_repeatable(uart_reg::kS2, 1));
}

}  // namespace
}  // namespace vboard::test
