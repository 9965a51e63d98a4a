// The UART driver: set-up from an init record, interrupt switches, status flags and sending.
#include <string>

#include <fmt/format.h>

#include "firmware_board.h"

namespace vboard::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr std::uint32_t kUartHandle[3] = {0x4006A000, 0x4006B000, 0x4006C000};

// main's record: 8 data bits, no parity, one stop bit, receiver and transmitter, PTD6/PTD7.
constexpr UartInitRecord main_record(std::uint32_t baud) {
    return {baud, 0x00, 0x00, 0x00, 0x0C, 0};
}

constexpr std::uint32_t kScgcReset = 0x3000;  // flash and debug port
constexpr std::uint32_t kScgcUart2 = 0x400000;

class UartDriverTest : public FirmwareTest {
  protected:
    void SetUp() override { run_to_main(); }
    void TearDown() override { EXPECT_THAT(diagnostics(), IsEmpty()); }

    void init(std::uint32_t handle, const UartInitRecord& record) {
        call("UART_Init", {handle, harness_.place(record)});
    }
    // Presets a UART register behind the driver's back (its clock gate must be open).
    void preset(unsigned uart, std::uint32_t offset, std::uint8_t value) {
        ASSERT_TRUE(board_.uart(uart).write(offset, 1, value));
    }
    void open_gate(std::uint32_t gate) {
        board_.sim().write(kSimScgc, 4, *board_.sim().read(kSimScgc, 4) | gate);
    }
};

// The sixteen accesses of a set-up with main's frame on a UART in its reset state.
std::vector<Expected> main_frame_set_up(std::string uart, std::uint32_t scgc, std::uint32_t gate,
                                        std::string pin_select, std::uint32_t pin_select_before,
                                        std::uint32_t pin_select_after, std::uint8_t sbr_high,
                                        std::uint8_t bdl) {
    return {R32("SIM_SCGC", scgc),
            W32("SIM_SCGC", scgc | gate),
            R32(pin_select, pin_select_before),
            W32(pin_select, pin_select_after),
            R8(uart + "_C2", 0x00),
            W8(uart + "_C2", 0x00),
            W8(uart + "_C1", 0x00),
            R8(uart + "_C1", 0x00),
            W8(uart + "_C1", 0x00),
            R8(uart + "_BDH", 0x00),
            W8(uart + "_BDH", sbr_high),
            R8(uart + "_BDH", sbr_high),
            W8(uart + "_BDH", sbr_high),
            W8(uart + "_BDL", bdl),
            R8(uart + "_C2", 0x00),
            W8(uart + "_C2", 0x0C)};
}

TEST_F(UartDriverTest, MainsSetUpOfUart2MakesExactlyItsSixteenAccesses) {
    // UART1's pin select and an unrelated bit share the register and must survive.
    board_.sim().write(offset_in(Sim::kRegisters, "PINSEL1"), 4, 0x3001);
    mark();
    init(kUartHandle[2], main_record(115200));
    EXPECT_THAT(accesses(),
                ElementsAreArray(main_frame_set_up("UART2", kScgcReset, kScgcUart2, "SIM_PINSEL1",
                                                   0x3001, 0x1001, 0x00, 0x0B)));
    EXPECT_EQ(board_.uart2().sbr(), 11u);
    EXPECT_EQ(board_.pin_mux().tx_pin(2), Pins::index(Port::D, 7));
}

struct DivisorCase {
    std::uint32_t baud;
    std::uint8_t sbr_field;  // BDH bits 4..0
    std::uint8_t bdl;
    unsigned divisor;  // what the UART runs with: the 13 bits that reach the registers
};
void PrintTo(const DivisorCase& c, std::ostream* os) {
    *os << c.baud << " Bd";
}

class UartDivisorTest : public UartDriverTest, public ::testing::WithParamInterface<DivisorCase> {};

TEST_P(UartDivisorTest, RoundedQuotientOfTheBusClockGoesToBdhAndBdl) {
    const DivisorCase& c = GetParam();
    mark();
    init(kUartHandle[2], main_record(c.baud));
    EXPECT_THAT(accesses(),
                ElementsAreArray(main_frame_set_up("UART2", kScgcReset, kScgcUart2, "SIM_PINSEL1",
                                                   0, 0, c.sbr_field, c.bdl)));
    EXPECT_EQ(board_.uart2().sbr(), c.divisor);
}

// SystemBusClock 20000000: Sbr = (1250000 + baud / 2) / baud, cut to 16 and then 13 bits.
INSTANTIATE_TEST_SUITE_P(
    AtTwentyMegahertz, UartDivisorTest,
    ::testing::Values(DivisorCase{115200, 0x00, 0x0B, 11}, DivisorCase{57600, 0x00, 0x16, 22},
                      DivisorCase{9600, 0x00, 0x82, 130}, DivisorCase{2400, 0x02, 0x09, 521},
                      DivisorCase{1525, 0x03, 0x34, 820},
                      // Quotient 12500 (0x30D4): bit 13 reaches no register.
                      DivisorCase{100, 0x10, 0xD4, 0x10D4},
                      // Quotient 65789 loses bit 16 and becomes 253.
                      DivisorCase{19, 0x00, 0xFD, 253}, DivisorCase{2500000, 0x00, 0x01, 1},
                      DivisorCase{2500001, 0x00, 0x00, 0}, DivisorCase{100000000, 0x00, 0x00, 0},
                      DivisorCase{0xFFFFFFFF, 0x00, 0x00, 0}),
    [](const auto& info) { return "Bd" + std::to_string(info.param.baud); });

TEST_F(UartDriverTest, InterruptEnablesAndTheBreakBitsOfBdhSurviveASetUp) {
    open_gate(kScgcUart2);
    preset(2, 0, 0xFF);  // LBKDIE, RXEDGIE, SBNS and a divisor's high bits
    preset(2, 3, 0x2C);  // RIE, TE, RE
    preset(2, 2, 0x64);  // UARTSWAI, RSRC, ILT: the set-up clears all of C1
    mark();
    // 9 data bits, odd parity, one stop bit, transmitter only.
    init(kUartHandle[2], {9600, 0x10, 0x00, 0x03, 0x08, 0});
    const std::uint32_t scgc = kScgcReset | kScgcUart2;
    EXPECT_THAT(accesses(),
                ElementsAre(R32("SIM_SCGC", scgc), W32("SIM_SCGC", scgc), R32("SIM_PINSEL1", 0),
                            W32("SIM_PINSEL1", 0), R8("UART2_C2", 0x2C), W8("UART2_C2", 0x20),
                            W8("UART2_C1", 0x00), R8("UART2_C1", 0x00), W8("UART2_C1", 0x13),
                            R8("UART2_BDH", 0xFF), W8("UART2_BDH", 0xE0), R8("UART2_BDH", 0xE0),
                            W8("UART2_BDH", 0xE0), W8("UART2_BDL", 0x82), R8("UART2_C2", 0x20),
                            W8("UART2_C2", 0x28)));
}

TEST_F(UartDriverTest, TwoStopBitsAreOredIntoBdhAfterTheDivisor) {
    mark();
    init(kUartHandle[2], {2400, 0x00, 0x20, 0x02, 0x0C, 0});
    const std::vector<Access> a = accesses();
    ASSERT_EQ(a.size(), 16u);
    EXPECT_EQ(a[8], W8("UART2_C1", 0x02));
    EXPECT_EQ(a[10], W8("UART2_BDH", 0x02));
    EXPECT_EQ(a[11], R8("UART2_BDH", 0x02));
    EXPECT_EQ(a[12], W8("UART2_BDH", 0x22));
}

struct PinPairCase {
    unsigned uart;
    std::uint16_t pin;
    const char* pin_select;
    std::uint32_t pin_select_bit;
    std::uint32_t gate;
};
void PrintTo(const PinPairCase& c, std::ostream* os) {
    *os << "UART" << c.uart << " UART_PIN " << c.pin;
}

class UartPinPairTest : public UartDriverTest, public ::testing::WithParamInterface<PinPairCase> {};

TEST_P(UartPinPairTest, InstanceSelectsItsGateAndPinSelectBit) {
    const PinPairCase& c = GetParam();
    const std::uint32_t offset = std::string(c.pin_select) == "SIM_PINSEL" ? 0x0C : 0x10;
    // The register holds the bit as the set-up must not leave it, beside two unrelated bits.
    constexpr std::uint32_t kOthers = 0x05;
    const std::uint32_t before = c.pin == 0 ? kOthers | c.pin_select_bit : kOthers;
    const std::uint32_t after = c.pin == 0 ? kOthers : kOthers | c.pin_select_bit;
    board_.sim().write(offset, 4, before);
    mark();
    UartInitRecord record = main_record(115200);
    record.UART_PIN = c.pin;
    init(kUartHandle[c.uart], record);
    const std::string uart = "UART" + std::to_string(c.uart);
    EXPECT_THAT(accesses(),
                ElementsAreArray(main_frame_set_up(uart, kScgcReset, c.gate, c.pin_select, before,
                                                   after, 0x00, 0x0B)));
    EXPECT_EQ(board_.pin_mux().selected_pair(c.uart), c.pin == 0 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryInstance, UartPinPairTest,
                         ::testing::Values(PinPairCase{0, 0, "SIM_PINSEL", 0x80, 0x100000},
                                           PinPairCase{0, 1, "SIM_PINSEL", 0x80, 0x100000},
                                           PinPairCase{0, 2, "SIM_PINSEL", 0x80, 0x100000},
                                           PinPairCase{1, 0, "SIM_PINSEL1", 0x1000, 0x200000},
                                           PinPairCase{1, 1, "SIM_PINSEL1", 0x1000, 0x200000},
                                           PinPairCase{1, 2, "SIM_PINSEL1", 0x1000, 0x200000},
                                           PinPairCase{2, 0, "SIM_PINSEL1", 0x2000, 0x400000},
                                           PinPairCase{2, 1, "SIM_PINSEL1", 0x2000, 0x400000},
                                           PinPairCase{2, 2, "SIM_PINSEL1", 0x2000, 0x400000}),
                         [](const auto& info) {
                             return "Uart" + std::to_string(info.param.uart) + "Pin" +
                                    std::to_string(info.param.pin);
                         });

struct InterruptCase {
    const char* name;
    std::uint8_t sources;  // UART_InterruptType value(s)
    std::uint8_t state;    // FunctionalState as passed
    std::uint8_t c2_before;
    std::uint8_t c2_after;
    std::uint8_t c3_before = 0;
    std::uint8_t c3_after = 0;
    bool touches_c3 = false;
};
void PrintTo(const InterruptCase& c, std::ostream* os) {
    *os << c.name;
}

class UartInterruptTest : public UartDriverTest,
                          public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(UartInterruptTest, OneReadAndOneWriteOfEachRegisterConcerned) {
    const InterruptCase& c = GetParam();
    open_gate(kScgcUart2);
    preset(2, 3, c.c2_before);
    preset(2, 6, c.c3_before);
    mark();
    call("UART_ITConfig", {kUartHandle[2], c.sources, c.state});
    std::vector<Expected> expected = {R8("UART2_C2", c.c2_before), W8("UART2_C2", c.c2_after)};
    if (c.touches_c3) {
        expected.push_back(R8("UART2_C3", c.c3_before));
        expected.push_back(W8("UART2_C3", c.c3_after));
    }
    EXPECT_THAT(accesses(), ElementsAreArray(expected));
}

// ENABLE (1) sets the enables; DISABLE and every other state clear them. The error sources
// switch the error-interrupt enables of C3 (ORE: ORIE, NERR: NEIE, ERR and PE: FEIE and PEIE)
// and leave TE, RE and RWU in C2 as they are.
INSTANTIATE_TEST_SUITE_P(
    SourcesAndStates, UartInterruptTest,
    ::testing::Values(
        InterruptCase{"ReceiveEnable", 0x20, 1, 0x0C, 0x2C},
        InterruptCase{"ReceiveDisable", 0x20, 0, 0x2C, 0x0C},
        InterruptCase{"ReceiveStateTwoClears", 0x20, 2, 0x2C, 0x0C},
        InterruptCase{"ReceiveStateFFClears", 0x20, 0xFF, 0x2C, 0x0C},
        InterruptCase{"AllFourOfC2", 0xF0, 1, 0x0C, 0xFC},
        InterruptCase{"IdleDisableKeepsTheOthers", 0x10, 0, 0xFC, 0xEC},
        InterruptCase{"OverrunEnable", 0x08, 1, 0x0C, 0x0C, 0x00, 0x08, true},
        InterruptCase{"NoiseEnable", 0x04, 1, 0x0C, 0x0C, 0x01, 0x05, true},
        InterruptCase{"FramingAndParityEnable", 0x02, 1, 0x0C, 0x0C, 0x00, 0x03, true},
        InterruptCase{"OverrunDisableKeepsTe", 0x08, 0, 0x0C, 0x0C, 0x0F, 0x07, true},
        InterruptCase{"FramingAndParityDisable", 0x02, 0, 0x0C, 0x0C, 0x0F, 0x0C, true},
        InterruptCase{"ReceiveAndOverrun", 0x28, 1, 0x0C, 0x2C, 0x00, 0x08, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct FlagCase {
    const char* name;
    std::uint8_t flag;
    std::uint8_t s2;  // as S2 reads
    bool receiving;   // a frame is being received: RAF
    std::uint8_t result;
};
void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.name;
}

class UartFlagTest : public UartDriverTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(UartFlagTest, ReadsS2ThenS1AndTestsOneBit) {
    const FlagCase& c = GetParam();
    init(kUartHandle[2], main_record(115200));
    preset(2, 5, c.s2 & 0x04);  // BRK13, the one writable bit used here
    if (c.receiving) {
        // A falling edge on the receive line starts a frame.
        board_.host_to_board().set(false, board_.machine().now());
    }
    mark();
    EXPECT_EQ(call("UART_GetFlagStatus", {kUartHandle[2], c.flag}), c.result);
    EXPECT_THAT(accesses(), ElementsAre(R8("UART2_S2", c.s2), R8("UART2_S1", 0xC0)));
}

INSTANTIATE_TEST_SUITE_P(StatusWord, UartFlagTest,
                         ::testing::Values(FlagCase{"TdreSet", 7, 0x00, false, 1},
                                           FlagCase{"TcSet", 6, 0x00, false, 1},
                                           FlagCase{"RdrfClear", 5, 0x00, false, 0},
                                           FlagCase{"PfClear", 0, 0x00, false, 0},
                                           FlagCase{"RafIdle", 8, 0x00, false, 0},
                                           // The falling edge also sets RXEDGIF.
                                           FlagCase{"RafWhileReceiving", 8, 0x41, true, 1},
                                           FlagCase{"RxedgifAfterAnEdge", 14, 0x41, true, 1},
                                           FlagCase{"Brk13", 10, 0x04, false, 1},
                                           FlagCase{"LbkdifClear", 15, 0x04, false, 0},
                                           FlagCase{"Flag16", 16, 0x04, false, 0},
                                           FlagCase{"Flag31", 31, 0x04, false, 0},
                                           FlagCase{"Flag32", 32, 0x04, false, 0},
                                           FlagCase{"FlagFF", 0xFF, 0x04, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UartDriverTest, SendWithTheBufferEmptyReadsS1OnceAndWritesDOnce) {
    init(kUartHandle[2], main_record(115200));
    mark();
    call("UART_SendData", {kUartHandle[2], 0x5A});
    EXPECT_THAT(accesses(), ElementsAre(R8("UART2_S1", 0xC0), W8("UART2_D", 0x5A)));
    wait_ms(1);
    EXPECT_EQ(board_.host().received_bytes(), "Z");
}

TEST_F(UartDriverTest, SendWhileTheBufferIsFullPollsUntilTdreThenWrites) {
    init(kUartHandle[2], main_record(115200));
    call("UART_SendData", {kUartHandle[2], 'a'});  // into the shift register
    call("UART_SendData", {kUartHandle[2], 'b'});  // waits in the buffer
    mark();
    call("UART_SendData", {kUartHandle[2], 'c'});
    EXPECT_THAT(accesses(),
                ElementsAre(Poll8("UART2_S1", 0x00), R8("UART2_S1", 0x80), W8("UART2_D", 'c')));
    wait_ms(1);
    EXPECT_EQ(board_.host().received_bytes(), "abc");
    EXPECT_EQ(board_.uart2().lost_tx_bytes(), 0u);
}

struct HandleCase {
    std::uint32_t handle;
    unsigned uart;  // the instance that must be used
};
void PrintTo(const HandleCase& c, std::ostream* os) {
    *os << fmt::format("handle 0x{:08X}", c.handle);
}

class UartSendHandleTest : public UartDriverTest,
                           public ::testing::WithParamInterface<HandleCase> {};

TEST_P(UartSendHandleTest, HandleChoosesTheInstanceAndNothingElseIsTouched) {
    const HandleCase& c = GetParam();
    init(kUartHandle[c.uart], main_record(115200));
    mark();
    call("UART_SendData", {c.handle, 0x33});
    const std::string uart = "UART" + std::to_string(c.uart);
    EXPECT_THAT(accesses(), ElementsAre(R8(uart + "_S1", 0xC0), W8(uart + "_D", 0x33)));
    EXPECT_EQ(board_.uart(c.uart).status1(), 0x80);  // the byte is being sent
}

// A handle that is neither UART0 nor UART1 counts as UART2.
INSTANTIATE_TEST_SUITE_P(Instances, UartSendHandleTest,
                         ::testing::Values(HandleCase{0x4006A000, 0}, HandleCase{0x4006B000, 1},
                                           HandleCase{0x4006C000, 2}, HandleCase{0x00000000, 2}),
                         [](const auto& info) {
                             return "Handle" + std::to_string(info.index) + "Uart" +
                                    std::to_string(info.param.uart);
                         });

// An interrupt that arrives at the read of S1 that finds TDRE 1 waits until the byte is in
// UART_D: the echo handler then finds the buffer taken and waits its turn.
TEST_F(UartDriverTest, NoInterruptBetweenTheReadOfTdreAndTheWriteOfD) {
    init(kUartHandle[2], main_record(115200));
    call("UART_ITConfig", {kUartHandle[2], 0x20, 1});
    call("NVIC_Init", {14, 2});
    mark();
    harness_.at_access(1, [this](const AccessRecord&) { board_.uart2().inject_received('E'); });
    call("UART_SendData", {kUartHandle[2], 'M'});
    EXPECT_THAT(accesses(),
                ElementsAre(R8("UART2_S1", 0xC0), W8("UART2_D", 'M'),
                            // The echo handler, entered only now.
                            R8("UART2_S1", 0xA0), R8("UART2_D", 'E'), R8("UART2_S1", 0x80),
                            W8("UART2_D", 'E'), R8("UART2_S1", 0x00)));
    wait_ms(1);
    EXPECT_EQ(board_.host().received_bytes(), "ME");
    EXPECT_EQ(board_.uart2().lost_tx_bytes(), 0u);
}

}  // namespace
}  // namespace vboard::test
