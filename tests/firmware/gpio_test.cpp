// The GPIO driver: outputs and inputs set up by port number and pin mask, and toggling.
#include <array>
#include <string>

#include "firmware_board.h"

namespace vboard::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// GPIO_InitTypeDef as kea128_gpio.h lays it out.
struct GpioInitRecord {
    // The firmware reads this record from target memory through a pointer, so order and width of
    // the fields matter: pin mask at offset 0, port at 2, initial state at 4, mode at 5.
    std::uint16_t GPIO_Pin;
    std::uint16_t GPIOx;
    std::uint8_t GPIO_InitState;
    std::uint8_t GPIO_Mode;
};
static_assert(sizeof(GpioInitRecord) == 6);

constexpr std::uint8_t kBitReset = 0, kBitSet = 1;
constexpr std::uint8_t kModeIpd = 0, kModeIpu = 1, kModeOut = 2;
// Ports count from PTA = 0 and four share a 32-bit block, one byte lane each: PTC is lane 2 of
// GPIOA, PTE is lane 0 of GPIOB.
constexpr std::uint16_t kPtc = 2, kPtd = 3, kPte = 4;

constexpr std::uint32_t kPddr = Gpio::offset(Gpio::kPddr), kPidr = Gpio::offset(Gpio::kPidr),
                        kPdor = Gpio::offset(Gpio::kPdor);

// Starts each test at main and, after its body, requires that the board has reported nothing, so a
// test whose accesses all match still fails on a diagnostic. If main is not reached, the fatal
// failure in SetUp keeps the body from running. Tests set registers up with the presets first,
// then call mark(), then the driver, so that the log they compare holds the driver's accesses
// alone.
class GpioTest : public FirmwareTest {
  protected:
    void SetUp() override { run_to_main(); }
    void TearDown() override { EXPECT_THAT(diagnostics(), IsEmpty()); }

    // The record goes into target memory, and its address is the one argument GPIO_Init gets.
    void init(const GpioInitRecord& record) { call("GPIO_Init", {harness_.place(record)}); }
    void preset(Gpio::Block block, std::uint32_t offset, std::uint32_t value) {
        // A refused write fails the test here, before a wrong starting state can show up as a
        // puzzling mismatch later.
        ASSERT_TRUE(board_.gpio(block).write(offset, 4, value));
    }
    void preset_pull_ups(unsigned pue, std::uint32_t value) {
        // The cast relies on the pull-up registers having consecutive indices from kPue0 on; `pue`
        // is the number in PORT_PUE0, PORT_PUE1 and so on.
        ASSERT_TRUE(board_.port().write(
            PortControl::offset(static_cast<PortControl::Index>(PortControl::kPue0 + pue)), 4,
            value));
    }
    bool level(Port port, unsigned bit) { return board_.pin(port, bit).level(); }
    // A snapshot of all pins, compared before and after a call to show that no other pin moved.
    std::array<bool, Pins::kCount> levels() {
        std::array<bool, Pins::kCount> out{};
        for (unsigned i = 0; i < Pins::kCount; ++i)
            out[i] = board_.pins().level(i);
        return out;
    }
};

struct OutputCase {
    const char* name;
    std::uint8_t state;
    const char* level_register;  // where the initial level is written
    bool level;
};
// GoogleTest finds this by its name and prints the case name in failure messages.
void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class GpioOutputTest : public GpioTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(GpioOutputTest, DirectionPairThenLevelPairOnGpioA) {
    const OutputCase& c = GetParam();
    // PTA0 and PTC4..7 are outputs already, PTC0 an output too; PTC0..3 hold the opposite
    // level in PDOR.
    preset(Gpio::kA, kPdor, c.level ? 0 : 0x000F0000);
    preset(Gpio::kA, kPddr, 0x00F10001);
    mark();
    // Mask 0x0F on port 2 becomes 0x0F << 16 = 0x000F0000.
    init({0x0F, kPtc, c.state, kModeOut});
    const std::string reg = c.level_register;
    // Each register is accessed in two read-modify-write pairs, one clearing the lane's bits and
    // one setting them. PDDR goes from 0x00F10001 to 0x00F00001 to 0x00FF0001, so PTA0 and PTC4..7
    // stay outputs throughout. PCOR and PSOR read as 0, so their first pair writes 0 and changes
    // no pin; the second applies the mask.
    EXPECT_THAT(accesses(),
                ElementsAre(R32("GPIOA_PDDR", 0x00F10001), W32("GPIOA_PDDR", 0x00F00001),
                            R32("GPIOA_PDDR", 0x00F00001), W32("GPIOA_PDDR", 0x00FF0001),
                            R32(reg, 0), W32(reg, 0), R32(reg, 0), W32(reg, 0x000F0000)));
    for (unsigned bit = 0; bit < 4; ++bit)
        EXPECT_EQ(level(Port::C, bit), c.level) << "PTC" << bit;
}

// Bit_SET drives high through PSOR; Bit_RESET and any other value drive low through PCOR.
INSTANTIATE_TEST_SUITE_P(InitialLevel, GpioOutputTest,
                         ::testing::Values(OutputCase{"Low", kBitReset, "GPIOA_PCOR", false},
                                           OutputCase{"High", kBitSet, "GPIOA_PSOR", true},
                                           OutputCase{"StateTwoLow", 2, "GPIOA_PCOR", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct InputCase {
    const char* name;
    std::uint8_t mode;
    std::uint8_t state;
};
void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.name;
}

class GpioInputWithoutPullUpTest : public GpioTest,
                                   public ::testing::WithParamInterface<InputCase> {};

TEST_P(GpioInputWithoutPullUpTest, DirectionAndInputEnableClearedNoPortAccess) {
    const InputCase& c = GetParam();
    // Bits 24 and 25 make PTD0 and PTD1 outputs, which the call must undo; bit 0 is PTA0, which
    // must survive.
    preset(Gpio::kA, kPddr, 0x03000001);
    preset_pull_ups(0, 0x01000000);  // PTD0's pull-up, switched on earlier, stays on
    mark();
    init({0x03, kPtd, c.state, c.mode});
    // A set PIDR bit disables an input, so clearing bits 24 and 25 (0xFFFFFFFF to 0xFCFFFFFF)
    // enables PTD0 and PTD1. The list is exact: a PORT_PUE0 access would fail the test.
    EXPECT_THAT(accesses(),
                ElementsAre(R32("GPIOA_PDDR", 0x03000001), W32("GPIOA_PDDR", 0x00000001),
                            R32("GPIOA_PIDR", 0xFFFFFFFF), W32("GPIOA_PIDR", 0xFCFFFFFF)));
    EXPECT_TRUE(level(Port::D, 0));
}

// GPIO_Mode_IPD, and every mode value that is none of the three, whatever the initial state.
INSTANTIATE_TEST_SUITE_P(Modes, GpioInputWithoutPullUpTest,
                         ::testing::Values(InputCase{"Ipd", kModeIpd, kBitReset},
                                           InputCase{"IpdStateSet", kModeIpd, kBitSet},
                                           InputCase{"ModeThree", 3, kBitReset},
                                           InputCase{"ModeFF", 0xFF, kBitSet}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pull-up register is written once, without a read: the block's earlier pull-ups go off.
TEST_F(GpioTest, PullUpWriteReplacesTheBlocksOtherPullUps) {
    // PORT_PUE1 begins at PTE, so PTF0 is bit 8 and PTH7 is bit 31.
    preset_pull_ups(1, 0x80000100);  // PTH7 and PTF0
    mark();
    init({0x01, kPte, kBitReset, kModeIpu});
    EXPECT_THAT(
        accesses(),
        ElementsAre(R32("GPIOB_PDDR", 0), W32("GPIOB_PDDR", 0), R32("GPIOB_PIDR", 0xFFFFFFFF),
                    W32("GPIOB_PIDR", 0xFFFFFFFE), W32("PORT_PUE1", 0x00000001)));
    EXPECT_EQ(*board_.port().read(PortControl::offset(PortControl::kPue1), 4), 0x00000001u);
    EXPECT_TRUE(level(Port::E, 0));
    // Both pins were pulled up by the preset and read low now, which shows the loss at the pins as
    // well as in the register.
    EXPECT_FALSE(level(Port::F, 0));
    EXPECT_FALSE(level(Port::H, 7));
    // PTE0's input is enabled: PDIR shows it.
    EXPECT_EQ(*board_.gpio(Gpio::kB).read(Gpio::offset(Gpio::kPdir), 4) & 1u, 1u);
}

// The mask is the pin mask moved to the port's lane, pins << 8 * (port % 4): for port 6, 0x81 <<
// 16 = 0x00810000. It is written out in each case so that the test does not repeat the driver's
// arithmetic.
struct LaneCase {
    std::uint16_t port;
    std::uint16_t pins;
    Gpio::Block gpio;
    const char* block;  // "GPIOA"
    const char* pull_up;
    std::uint32_t mask;
};
void PrintTo(const LaneCase& c, std::ostream* os) {
    *os << "port " << c.port << " pins " << c.pins;
}

class GpioLaneTest : public GpioTest, public ::testing::WithParamInterface<LaneCase> {};

// GPIO_Init and GPIO_ToggleBit find the same block and lane for a port number.
TEST_P(GpioLaneTest, PortNumberPicksBlockLaneAndPullUpRegisterInBothOperations) {
    const LaneCase& c = GetParam();
    mark();
    init({c.pins, c.port, kBitReset, kModeIpu});
    const std::string block = c.block;
    // After reset every input is disabled; GPIOC has pins in its low byte only.
    const std::uint32_t disabled = block == "GPIOC" ? 0xFF : 0xFFFFFFFF;
    // PDDR is written back even though it is 0 already. For port 8 the PIDR write is 0xFF & ~0xFF
    // = 0, which enables all of GPIOC's inputs.
    EXPECT_THAT(accesses(),
                ElementsAre(R32(block + "_PDDR", 0), W32(block + "_PDDR", 0),
                            R32(block + "_PIDR", disabled),
                            W32(block + "_PIDR", disabled & ~c.mask), W32(c.pull_up, c.mask)));
    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((c.pins >> bit) & 1u) {
            EXPECT_TRUE(level(static_cast<Port>(c.port), bit)) << "pin " << bit << " pulled up";
        }
    }

    // With PDOR at 0, a toggle leaves exactly the toggled bits set, so PDOR can be compared with
    // the mask below.
    preset(c.gpio, kPdor, 0);
    mark();
    call("GPIO_ToggleBit", {c.port, c.pins});
    // PTOR reads as 0, so the first write toggles nothing and the second toggles the mask once.
    EXPECT_THAT(accesses(), ElementsAre(R32(block + "_PTOR", 0), W32(block + "_PTOR", 0),
                                        R32(block + "_PTOR", 0), W32(block + "_PTOR", c.mask)));
    // The pins are still inputs from the call above, so the toggle is checked in the output latch
    // and not at the pins.
    EXPECT_EQ(*board_.gpio(c.gpio).read(kPdor, 4), c.mask);
}

INSTANTIATE_TEST_SUITE_P(
    PtaToPti, GpioLaneTest,
    ::testing::Values(LaneCase{0, 0x81, Gpio::kA, "GPIOA", "PORT_PUE0", 0x00000081},
                      LaneCase{1, 0x81, Gpio::kA, "GPIOA", "PORT_PUE0", 0x00008100},
                      LaneCase{2, 0x81, Gpio::kA, "GPIOA", "PORT_PUE0", 0x00810000},
                      LaneCase{3, 0x81, Gpio::kA, "GPIOA", "PORT_PUE0", 0x81000000},
                      LaneCase{4, 0x81, Gpio::kB, "GPIOB", "PORT_PUE1", 0x00000081},
                      LaneCase{5, 0x81, Gpio::kB, "GPIOB", "PORT_PUE1", 0x00008100},
                      LaneCase{6, 0x81, Gpio::kB, "GPIOB", "PORT_PUE1", 0x00810000},
                      LaneCase{7, 0x80, Gpio::kB, "GPIOB", "PORT_PUE1", 0x80000000},
                      LaneCase{8, 0xFF, Gpio::kC, "GPIOC", "PORT_PUE2", 0x000000FF}),
    [](const auto& info) { return std::string("PT") + static_cast<char>('A' + info.param.port); });

TEST_F(GpioTest, ToggleOfPtc0ChangesThatPinAlone) {
    init({0x0F, kPtc, kBitReset, kModeOut});
    // Taken after GPIO_Init, so the levels it drives are part of the baseline: PTC0..3 are low
    // outputs.
    const auto before = levels();
    mark();
    call("GPIO_ToggleBit", {kPtc, 0x01});
    EXPECT_THAT(accesses(), ElementsAre(R32("GPIOA_PTOR", 0), W32("GPIOA_PTOR", 0),
                                        R32("GPIOA_PTOR", 0), W32("GPIOA_PTOR", 0x00010000)));
    auto expected = before;
    expected[Pins::index(Port::C, 0)] = true;
    EXPECT_EQ(levels(), expected);
    // A second toggle must bring back the whole snapshot.
    call("GPIO_ToggleBit", {kPtc, 0x01});
    EXPECT_EQ(levels(), before);
}

class GpioPortAbovePtiTest : public GpioTest,
                             public ::testing::WithParamInterface<std::uint16_t> {};

// No block carries a port above PTI: nothing is accessed, whatever the operation.
TEST_P(GpioPortAbovePtiTest, TouchesNoRegister) {
    const std::uint16_t port = GetParam();
    const auto before = levels();
    mark();
    // Output, pull-up and pull-down each take a different path for a valid port, so all three are
    // tried with every pin selected.
    for (std::uint8_t mode : {kModeOut, kModeIpu, kModeIpd})
        init({0xFF, port, kBitSet, mode});
    call("GPIO_ToggleBit", {port, 0xFF});
    EXPECT_THAT(accesses(), IsEmpty());
    EXPECT_EQ(levels(), before);
}

// 9 is the first number after PTI, 12 would begin a further group of four, 16 would pass for port
// 0 if only the low four bits counted, and 0xFFFF is the largest the field holds.
INSTANTIATE_TEST_SUITE_P(PortNumbers, GpioPortAbovePtiTest,
                         ::testing::Values(9, 10, 11, 12, 15, 16, 0xFFFF),
                         [](const auto& info) { return "Port" + std::to_string(info.param); });

}  // namespace
}  // namespace vboard::test
