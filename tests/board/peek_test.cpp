// The debugger's view of the board: Machine::peek returns what a read would return now and
// leaves everything as it was. Each case runs twice, on two boards set up alike: one is peeked,
// the other is not; the program's reads that follow must see the same on both.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "board/board_fixture.h"

namespace vboard::test {
namespace {

constexpr std::uint32_t kSysTickCtrl = kSysTickBase + 0x0;
constexpr std::uint32_t kSysTickLoad = kSysTickBase + 0x4;

using Setup = std::function<void(Board&)>;
using Address = std::function<std::uint32_t(Board&)>;

// A register of one of the board's peripherals, at the peripheral's place on the chip.
template <class Block>
Address in(Block& (Board::*block)(), std::uint32_t offset) {
    return [block, offset](Board& b) { return b.chip().site_of((b.*block)()).base + offset; };
}
Address at(std::uint32_t address) {
    return [address](Board&) { return address; };
}
// The program's accesses after the peek; returns what its reads saw.
using Then = std::function<std::vector<std::uint32_t>(Board&)>;

struct PeekCase {
    const char* name;
    Setup setup;
    Address address;
    unsigned size;
    std::optional<std::uint32_t> expected;
    Then then;
};

void PrintTo(const PeekCase& c, std::ostream* os) {
    *os << c.name;
}

void uart2_receives(Board& b, std::uint8_t byte) {
    b.sim().write(kSimScgc, 4, Sim::kScgcUart2);
    b.uart2().write(uart_reg::kC2, 1, uart_bits::kC2Re | uart_bits::kC2Te);
    b.uart2().inject_received(byte);
}

std::uint32_t read(Device& d, std::uint32_t offset, unsigned size) {
    return d.read(offset, size).value_or(0xDEAD);
}

const PeekCase kCases[] = {
    {"Uart2StatusThenDataKeepsRdrf", [](Board& b) { uart2_receives(b, 'A'); },
     in(&Board::uart2, uart_reg::kS1), 1,
     uart_bits::kS1Rdrf | uart_bits::kS1Tdre | uart_bits::kS1Tc,
     [](Board& b) {
         // A read of D without a read of S1 before it clears nothing.
         return std::vector{read(b.uart2(), uart_reg::kD, 1), read(b.uart2(), uart_reg::kS1, 1)};
     }},
    {"Uart2DataKeepsRdrf",
     [](Board& b) {
         uart2_receives(b, 'B');
         b.machine().peek(in(&Board::uart2, uart_reg::kS1)(b), 1);
     },
     in(&Board::uart2, uart_reg::kD), 1, 'B',
     [](Board& b) {
         return std::vector{read(b.uart2(), uart_reg::kS1, 1), read(b.uart2(), uart_reg::kD, 1),
                            read(b.uart2(), uart_reg::kS1, 1)};
     }},
    {"Uart2StatusArmsNoTcClear", [](Board& b) { uart2_receives(b, 'C'); },
     in(&Board::uart2, uart_reg::kS1), 1,
     uart_bits::kS1Rdrf | uart_bits::kS1Tdre | uart_bits::kS1Tc,
     [](Board& b) {
         // TC stays set through a write of D that no read of S1 armed.
         b.uart2().write(uart_reg::kD, 1, 'x');
         return std::vector{read(b.uart2(), uart_reg::kS1, 1)};
     }},
    {"Uart2AsAWordCoversS1AndD", [](Board& b) { uart2_receives(b, 'D'); },
     in(&Board::uart2, uart_reg::kS1), 4,
     std::uint32_t{'D'} << 24 | (uart_bits::kS1Rdrf | uart_bits::kS1Tdre | uart_bits::kS1Tc),
     [](Board& b) { return std::vector{read(b.uart2(), uart_reg::kD, 1)}; }},
    {"Uart2ReceiverInTheMiddleOfAFrame",
     [](Board& b) {
         b.sim().write(kSimScgc, 4, Sim::kScgcUart2);
         b.uart2().write(uart_reg::kC2, 1, uart_bits::kC2Re);
         b.host().send("U");
         idle_for(b, us(40));  // the host's frame is half sent
     },
     in(&Board::uart2, uart_reg::kS2), 1, std::nullopt,
     [](Board& b) {
         std::vector<std::uint32_t> seen{read(b.uart2(), uart_reg::kS2, 1)};
         idle_for(b, us(100));
         seen.push_back(read(b.uart2(), uart_reg::kS1, 1));
         seen.push_back(read(b.uart2(), uart_reg::kD, 1));
         return seen;
     }},
    {"PwtFlagsAreNotArmed",
     [](Board& b) {
         b.sim().write(kSimScgc, 4, Sim::kScgcPwt);
         b.pwt().write(0, 4, Pwt::kPwten);
         idle_for(b, ms(7));  // 0x10000 timer clocks at 10.49 MHz: the counter overflows
     },
     in(&Board::pwt, 0), 4, std::nullopt,
     [](Board& b) {
         // Writing PWTOV 0 clears it only after a read of R1 saw it set.
         b.pwt().write(0, 1, Pwt::kPwten);
         return std::vector{read(b.pwt(), 0, 4)};
     }},
    {"PwtCounterMovesWithTime",
     [](Board& b) {
         b.sim().write(kSimScgc, 4, Sim::kScgcPwt);
         b.pwt().write(0, 4, Pwt::kPwten);
         idle_for(b, us(100));
     },
     in(&Board::pwt, 4), 4, std::nullopt,
     [](Board& b) { return std::vector{read(b.pwt(), 4, 4)}; }},
    {"SysTickCountFlagStays",
     [](Board& b) {
         b.machine().systick().write(kSysTickLoad - kSysTickBase, 4, 99);
         b.machine().systick().write(kSysTickCtrl - kSysTickBase, 4, 0x5);
         idle_for(b, us(20));
     },
     at(kSysTickCtrl), 4, 0x00010005,
     [](Board& b) {
         return std::vector{read(b.machine().systick(), 0, 4), read(b.machine().systick(), 0, 4)};
     }},
    {"GatedPitIsRefusedWithoutADiagnostic", [](Board&) {}, in(&Board::pit, 0), 4, std::nullopt,
     [](Board& b) { return std::vector{read(b.sim(), kSimScgc, 4)}; }},
    {"NvicSubWordReadsZeroWithoutADiagnostic", [](Board&) {}, at(kNvicBase + 0x300), 1, 0,
     [](Board&) { return std::vector<std::uint32_t>{}; }},
    {"WatchdogCounterAsAWord", [](Board& b) { idle_for(b, us(3500)); }, in(&Board::wdog, 2), 2,
     0x0300,  // CNTH 0x00, CNTL 0x03: three 1 kHz counts since reset
     [](Board& b) { return std::vector{read(b.wdog(), 2, 2)}; }},
    {"SimClockGates", [](Board&) {}, in(&Board::sim, kSimScgc), 4, Sim::kScgcReset,
     [](Board& b) { return std::vector{read(b.sim(), kSimScgc, 4)}; }},
    {"GpioInputOfAPinDrivenFromOutside",
     [](Board& b) {
         b.gpio(Gpio::kA).write(Gpio::offset(Gpio::kPidr), 4, ~(1u << 5));  // only PTA5 reads
         b.pins().drive_external(Pins::index(Port::A, 5), true, b.machine().now());
     },
     [](Board& b) { return b.chip().site_of(b.gpio(Gpio::kA)).base + Gpio::offset(Gpio::kPdir); },
     4, 1u << 5,
     [](Board& b) { return std::vector{read(b.gpio(Gpio::kA), Gpio::offset(Gpio::kPdir), 4)}; }},
    {"UnalignedRegisterIsRefused", [](Board&) {}, in(&Board::sim, 2), 4, std::nullopt,
     [](Board&) { return std::vector<std::uint32_t>{}; }},
    {"UnmappedAddressIsRefused", [](Board&) {}, at(0x40000000), 4, std::nullopt,
     [](Board&) { return std::vector<std::uint32_t>{}; }},
    {"SramAtAnyAlignment", [](Board& b) { b.machine().write32(kRamBase + 0x10, 0x44332211); },
     at(kRamBase + 0x11), 2, 0x3322, [](Board&) { return std::vector<std::uint32_t>{}; }},
    {"ErasedFlash", [](Board&) {}, at(0x100), 4, 0xFFFFFFFF,
     [](Board&) { return std::vector<std::uint32_t>{}; }},
};

class Peek : public ::testing::TestWithParam<PeekCase> {};

TEST_P(Peek, ReturnsWhatAReadWouldAndChangesNothing) {
    const PeekCase& c = GetParam();
    Board peeked;
    Board untouched;
    c.setup(peeked);
    c.setup(untouched);
    const std::size_t diagnostics = peeked.diagnostics().all().size();
    const AccessLog& log = peeked.machine().access_log();
    const std::size_t records = log.records().size();

    const std::uint32_t address = c.address(peeked);
    const std::optional<std::uint32_t> first = peeked.machine().peek(address, c.size);
    const std::optional<std::uint32_t> again = peeked.machine().peek(address, c.size);
    if (c.expected) {
        EXPECT_EQ(first, c.expected);
    }
    EXPECT_EQ(again, first);
    EXPECT_EQ(peeked.diagnostics().all().size(), diagnostics);
    EXPECT_EQ(log.records().size(), records);
    EXPECT_EQ(c.then(peeked), c.then(untouched));
    EXPECT_EQ(peeked.diagnostics().all().size(), untouched.diagnostics().all().size());
}

INSTANTIATE_TEST_SUITE_P(Table, Peek, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A read returns what a peek just before it returns, at every lane, whatever the read then does
// to the block.
TEST(Peek, SeesWhatTheNextReadReturns) {
    Board b;
    uart2_receives(b, 0x5A);
    b.sim().write(kSimScgc, 4, Sim::kScgcUart2 | Sim::kScgcPwt);
    b.pwt().write(0, 4, Pwt::kPwten | Pwt::kPwtie);
    idle_for(b, ms(7));
    for (unsigned size : {1u, 2u, 4u}) {
        for (std::uint32_t offset = 0; offset < 8; offset += size) {
            const auto pwt = b.machine().peek(in(&Board::pwt, offset)(b), size);
            EXPECT_EQ(pwt, b.pwt().read(offset, size)) << "PWT+" << offset << "/" << size;
            const auto uart = b.machine().peek(in(&Board::uart2, offset)(b), size);
            EXPECT_EQ(uart, b.uart2().read(offset, size)) << "UART2+" << offset << "/" << size;
        }
    }
}

}  // namespace
}  // namespace vboard::test
