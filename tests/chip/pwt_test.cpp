#include "chip/pwt.h"

#include <gtest/gtest.h>

#include "chip_test_support.h"

namespace vboard::test {
namespace {

constexpr std::uint32_t kR1 = offset_in(Pwt::kRegisters, "R1");
constexpr std::uint32_t kR2 = offset_in(Pwt::kRegisters, "R2");
constexpr std::uint32_t kSimSopt1 = offset_in(Sim::kRegisters, "SOPT1");

// Bit time of a rate, in whole picoseconds as the host's waveform has it.
// One count of the 20 MHz counting clock.
constexpr Picos kCount = 50'000;
constexpr Picos kOverflowTime = 65536 * kCount;

constexpr Picos bit_time(std::uint64_t baud) {
    return (kPicosPerSecond + baud / 2) / baud;
}

// Wired as the chip wires the PWT: interrupt line 29, clock gate SIM_SCGC_PWT.
constexpr unsigned kPwtIrq = 29;
void wire(Pwt& pwt, InterruptLines& irqs, const Clocks& clocks) {
    pwt.irq_outputs()[0].connect(irqs, kPwtIrq);
    pwt.set_gate(clocks, Sim::kScgcPwt);
}

struct PwtRig {
    Scheduler scheduler;
    Diagnostics diagnostics;
    FakeClocks clocks;  // timer 40 MHz
    FakeInterruptLines irqs;
    Sim sim{scheduler, diagnostics};
    Pwt pwt{scheduler, clocks, sim, diagnostics};
    Signal uart2_rx{"PTD6", true};
    Signal uart1_rx{"PTC6", true};
    Signal input0{"PTD5", true};
    std::vector<std::uint16_t> negative_pulse;  // what the firmware's handler stored
    bool firmware_handler = false;              // runs while the interrupt line is asserted

    PwtRig() {
        wire(pwt, irqs, clocks);
        pwt.connect_uart_rx(2, uart2_rx);
        pwt.connect_uart_rx(1, uart1_rx);
        pwt.connect_input(0, input0);
        sim.write(kSimSopt1, 4, *sim.read(kSimSopt1, 4) | 0x20);  // UART2 to the PWT
    }

    std::uint32_t r1() { return *pwt.read(kR1, 4); }
    std::uint32_t r2() { return *pwt.read(kR2, 4); }
    void or_r1(std::uint32_t bits) { pwt.write(kR1, 4, r1() | bits); }

    // The firmware's set-up: input 3, PRE 1 (20 MHz), EDGE 2, the three
    // interrupt enables, then PWTEN.
    void firmware_init() {
        for (std::uint32_t bits : {0x6000u, 0x100u, 0x1000u, 0x10u, 0x20u, 0x40u})
            or_r1(bits);
        or_r1(Pwt::kPwten);
        firmware_handler = true;
    }

    // The firmware's interrupt handler, access by access.
    void handler() {
        if (r1() & Pwt::kPwtov)
            pwt.write(kR1, 4, r1() ^ Pwt::kPwtov);
        if (r1() & Pwt::kPwtrdy) {
            r1();
            pwt.write(kR1, 4, r1() ^ Pwt::kPwtrdy);
            negative_pulse.push_back(static_cast<std::uint16_t>(r2() & 0xFFFF));
            r1();
            pwt.write(kR1, 4, r1() ^ Pwt::kPwtrdy);
        }
    }

    // Sets a line at t, after every event due before it; runs the firmware's
    // handler if it is in place and the interrupt line is asserted.
    void drive(Signal& line, bool level, Picos t) {
        run_until(scheduler, t);
        line.set(level, t);
        if (firmware_handler && irqs.levels[kPwtIrq])
            handler();
    }

    // A byte on the line, 8N1, least significant bit first.
    void send(Signal& line, std::uint8_t byte, Picos start, Picos bit) {
        bool bits[10] = {false};
        for (unsigned i = 0; i < 8; ++i)
            bits[i + 1] = (byte >> i) & 1u;
        bits[9] = true;
        for (unsigned i = 0; i < 10; ++i)
            drive(line, bits[i], start + i * bit);
    }
};

struct WidthCase {
    std::uint64_t baud;
    unsigned pre;
    Picos offset;  // of the falling edge after the enable
    std::uint16_t count;
};

// Names the case in test listings (instead of a dump of its bytes).
void PrintTo(const WidthCase& c, std::ostream* os) {
    *os << c.baud << " Bd, PRE " << c.pre << ", edge " << c.offset << " ps after the enable";
}

class PwtLowWidth : public testing::TestWithParam<WidthCase> {};

// A start bit and four 0 data bits: a low run of five bit times, counted in
// clock edges of the prescaled timer clock whose phase starts at the enable.
TEST_P(PwtLowWidth, CountsTheClockEdgesOfAFiveBitLowRun) {
    const WidthCase& c = GetParam();
    PwtRig rig;
    rig.scheduler.advance_to(us(3));
    rig.pwt.write(kR1, 4, 0x6000 | c.pre << 8 | 0x1000 | 0x80);
    Picos fall = us(3) + c.offset;
    rig.drive(rig.uart2_rx, false, fall);
    rig.drive(rig.uart2_rx, true, fall + 5 * bit_time(c.baud));
    EXPECT_EQ(rig.r2() & 0xFFFF, c.count);
    EXPECT_EQ(rig.r1() & Pwt::kPwtrdy, Pwt::kPwtrdy);
}

INSTANTIATE_TEST_SUITE_P(
    , PwtLowWidth,
    testing::Values(WidthCase{115200, 1, 10'000, 868}, WidthCase{115200, 1, 48'500, 869},
                    WidthCase{9600, 1, 10'000, 10416}, WidthCase{9600, 1, 20'000, 10417},
                    WidthCase{115200, 0, 0, 1736}, WidthCase{115200, 0, 24'000, 1737},
                    WidthCase{9600, 3, 0, 2604}),
    [](const testing::TestParamInfo<WidthCase>& info) {
        const WidthCase& c = info.param;
        return "baud" + std::to_string(c.baud) + "_pre" + std::to_string(c.pre) + "_edge" +
               std::to_string(c.offset) + "ps";
    });

// PCLKS 1 counts OSCERCLK, which has no edges while the oscillator is off.
TEST(Pwt, TheAlternativeClockIsTheOscillatorsClock) {
    struct Case {
        std::uint64_t oscer_hz;
        std::uint16_t count;
    } cases[] = {
        {8'000'000, 347},  // five bit times at 115200 Bd, 43.4 us
        {0, 0},
    };
    for (const Case& c : cases) {
        PwtRig rig;
        rig.clocks.oscer = c.oscer_hz;
        rig.pwt.write(kR1, 4, 0x8000 | 0x6000 | 0x1000 | 0x80);  // PCLKS, input 3, EDGE 2, PRE 0
        rig.drive(rig.uart2_rx, false, us(1));
        rig.drive(rig.uart2_rx, true, us(1) + 5 * bit_time(115200));
        EXPECT_EQ(rig.r2() & 0xFFFF, c.count) << c.oscer_hz << " Hz";
    }
}

TEST(Pwt, TheCharacterZeroThroughTheFirmwaresHandler) {
    PwtRig rig;
    rig.firmware_init();
    Picos bit = bit_time(115200);
    rig.send(rig.uart2_rx, '0', us(1), bit);
    // Low 5 bits, high 2, low 2: ready at each edge after the start, NPW after each low run.
    EXPECT_EQ(rig.negative_pulse, (std::vector<std::uint16_t>{868, 868, 347}));
    EXPECT_EQ(rig.r1() >> 16, 347u);  // PPW: the two 1 bits
    EXPECT_EQ(rig.r1() & 0x3, 0u);
    EXPECT_FALSE(rig.irqs.levels[kPwtIrq]);
    EXPECT_TRUE(rig.diagnostics.empty());
}

TEST(Pwt, AFlagClearsOnlyByAWriteOfZeroAfterAReadThatSawIt) {
    PwtRig rig;
    rig.pwt.write(kR1, 4, 0x7000 | 0x100 | 0x80 | 0x60);  // EDGE 2, ready interrupt
    rig.drive(rig.uart2_rx, false, us(1));
    rig.drive(rig.uart2_rx, true, us(2));
    ASSERT_TRUE(rig.irqs.levels[kPwtIrq]);

    std::uint32_t control = 0x7000 | 0x100 | 0x80 | 0x60;
    rig.pwt.write(kR1, 4, control);  // no read before: unchanged
    EXPECT_EQ(rig.r1() & Pwt::kPwtrdy, Pwt::kPwtrdy);
    rig.pwt.write(kR1, 4, control | Pwt::kPwtrdy);  // writing 1: unchanged
    rig.r1();
    rig.pwt.write(kR1, 4, control | Pwt::kPwtrdy);
    EXPECT_EQ(rig.r1() & Pwt::kPwtrdy, Pwt::kPwtrdy);
    rig.pwt.write(kR1, 4, control);  // read above saw it: cleared
    EXPECT_EQ(rig.r1() & Pwt::kPwtrdy, 0u);
    EXPECT_FALSE(rig.irqs.levels[kPwtIrq]);
    rig.pwt.write(kR1, 4, rig.r1() ^ Pwt::kPwtrdy);  // the XOR write of a clear flag
    EXPECT_EQ(rig.r1() & Pwt::kPwtrdy, 0u);

    // A flag set between the read and the write stays.
    std::uint32_t seen = rig.r1();
    rig.drive(rig.uart2_rx, false, us(3));
    rig.drive(rig.uart2_rx, true, us(4));
    rig.pwt.write(kR1, 4, seen);
    EXPECT_EQ(rig.r1() & Pwt::kPwtrdy, Pwt::kPwtrdy);
    EXPECT_EQ(rig.r2() & 0xFFFF, 20u);
}

TEST(Pwt, CounterOverflowSetsPwtovEvenBeforeTheFirstEdgeAndWrapsALongPulse) {
    PwtRig rig;
    rig.firmware_init();  // at 0, 20 MHz: the counter passes 0xFFFF every 3.2768 ms
    Picos overflow = kOverflowTime;
    run_until(rig.scheduler, overflow - 1);
    EXPECT_FALSE(rig.irqs.levels[kPwtIrq]);
    run_until(rig.scheduler, overflow);
    EXPECT_EQ(rig.r1() & 0x3, Pwt::kPwtov);
    EXPECT_TRUE(rig.irqs.levels[kPwtIrq]);
    rig.handler();
    EXPECT_FALSE(rig.irqs.levels[kPwtIrq]);
    EXPECT_TRUE(rig.negative_pulse.empty());

    // A low run of 70000 counts: PWTOV 65536 counts after its start, width modulo 2^16.
    Picos fall = overflow + us(1);
    rig.drive(rig.uart2_rx, false, fall);
    run_until(rig.scheduler, fall + overflow);
    EXPECT_EQ(rig.r1() & 0x3, Pwt::kPwtov);
    rig.handler();
    rig.drive(rig.uart2_rx, true, fall + 70000 * kCount);
    EXPECT_EQ(rig.negative_pulse, (std::vector<std::uint16_t>{70000 - 65536}));
}

TEST(Pwt, InterruptLineFollowsTheEnablesAndFlags) {
    struct Case {
        std::uint32_t enables;
        bool ready, overflow, asserted;
    } cases[] = {
        {0x40, true, true, false},    // PWTIE alone
        {0x60, true, false, true},    // ready interrupt
        {0x60, false, true, false},   // ready interrupt, overflow flag only
        {0x50, false, true, true},    // overflow interrupt
        {0x50, true, false, false},   // overflow interrupt, ready flag only
        {0x30, true, true, false},    // no PWTIE
        {0x70, false, false, false},  // no flag
    };
    for (const Case& c : cases) {
        PwtRig rig;
        rig.pwt.write(kR1, 4, 0x7180);  // input 3, PRE 1, EDGE 2, on; no enables
        Picos t = 0;
        if (c.overflow)
            t = kOverflowTime;
        if (c.ready) {
            rig.drive(rig.uart2_rx, false, t + us(1));
            rig.drive(rig.uart2_rx, true, t + us(2));
        } else {
            run_until(rig.scheduler, t);
        }
        ASSERT_EQ(rig.r1() & 0x3, (c.ready ? 2u : 0u) | (c.overflow ? 1u : 0u));
        rig.pwt.write(kR1, 4, 0x7180 | c.enables | 0x3);  // flags written 1: they stay
        EXPECT_EQ(rig.irqs.levels[kPwtIrq], c.asserted)
            << "enables 0x" << std::hex << c.enables << " ready " << c.ready << " overflow "
            << c.overflow;
    }
}

TEST(Pwt, EdgesBeforeTheEnableAndBeforeTheStartingEdgeAreNotMeasured) {
    PwtRig rig;
    rig.firmware_init();
    rig.pwt.write(kR1, 4, rig.r1() & ~Pwt::kPwten);
    rig.drive(rig.uart2_rx, false, us(1));
    rig.drive(rig.uart2_rx, true, us(5));
    rig.drive(rig.uart2_rx, false, us(20));
    rig.scheduler.advance_to(us(25));
    rig.or_r1(Pwt::kPwten);  // enabled while the line is low
    rig.drive(rig.uart2_rx, true, us(30));
    EXPECT_TRUE(rig.negative_pulse.empty());
    rig.drive(rig.uart2_rx, false, us(40));
    rig.drive(rig.uart2_rx, true, us(45));
    EXPECT_EQ(rig.negative_pulse, (std::vector<std::uint16_t>{100}));
}

TEST(Pwt, MeasuresOnlyTheSelectedInput) {
    PwtRig rig;
    rig.firmware_init();  // input 3 = UART2's receive line
    rig.drive(rig.input0, false, us(1));
    rig.drive(rig.input0, true, us(2));
    rig.drive(rig.uart1_rx, false, us(3));
    rig.drive(rig.uart1_rx, true, us(4));
    EXPECT_TRUE(rig.negative_pulse.empty());

    rig.sim.write(kSimSopt1, 4, 0x10);  // UART1 to the PWT
    rig.drive(rig.uart1_rx, false, us(5));
    rig.drive(rig.uart1_rx, true, us(6));
    rig.drive(rig.uart2_rx, false, us(7));
    rig.drive(rig.uart2_rx, true, us(9));
    EXPECT_EQ(rig.negative_pulse, (std::vector<std::uint16_t>{20}));

    // Input 0: its falling edge ends the high phase (PPW; the handler stores the
    // unchanged NPW again), its rising edge a low run of 3 us.
    rig.pwt.write(kR1, 4, rig.r1() & ~0x6000u);
    rig.drive(rig.input0, false, us(10));
    rig.drive(rig.input0, true, us(13));
    EXPECT_EQ(rig.negative_pulse, (std::vector<std::uint16_t>{20, 20, 60}));
}

TEST(Pwt, EdgeModesZeroAndOneLatchAWholePeriod) {
    struct Case {
        std::uint32_t edge;
        bool start_level;  // the line before the first edge
        std::uint16_t ppw, npw;
    } cases[] = {
        {0, true, 40, 20},   // falling to falling: low 1 us, high 2 us
        {1, false, 20, 40},  // rising to rising: high 1 us, low 2 us
    };
    for (const Case& c : cases) {
        PwtRig rig;
        rig.uart2_rx.set(c.start_level, 0);
        rig.pwt.write(kR1, 4, 0x6000 | 0x100 | c.edge << 11 | 0x80);
        bool level = c.start_level;
        for (Picos t : {us(1), us(2), us(4)}) {
            level = !level;
            rig.drive(rig.uart2_rx, level, t);
            if (t != us(4)) {
                EXPECT_EQ(rig.r1() & Pwt::kPwtrdy, 0u) << "edge mode " << c.edge;
            }
        }
        EXPECT_EQ(rig.r1() & Pwt::kPwtrdy, Pwt::kPwtrdy);
        EXPECT_EQ(rig.r1() >> 16, c.ppw);
        EXPECT_EQ(rig.r2() & 0xFFFF, c.npw);
    }
}

TEST(Pwt, CounterSoftResetReadOnlyR2AndClockGate) {
    PwtRig rig;
    rig.firmware_init();
    run_until(rig.scheduler, us(1));
    EXPECT_EQ(rig.r2() >> 16, 20u);  // PWTC
    EXPECT_FALSE(rig.pwt.read_is_repeatable(kR2, 4));
    EXPECT_TRUE(rig.pwt.read_is_repeatable(kR2, 2));  // NPW alone
    EXPECT_TRUE(rig.pwt.read_is_repeatable(kR1, 4));

    rig.drive(rig.uart2_rx, false, us(2));
    rig.drive(rig.uart2_rx, true, us(3));
    ASSERT_EQ(rig.negative_pulse.size(), 1u);
    rig.drive(rig.uart2_rx, false, us(4));
    rig.or_r1(Pwt::kPwtsr);
    EXPECT_EQ(rig.r1() & 0xFFFF000F, 0u);  // PPW, flags; PWTSR reads 0
    EXPECT_EQ(rig.r2(), 0u);
    rig.drive(rig.uart2_rx, true, us(5));  // the measurement restarted: no starting edge yet
    EXPECT_EQ(rig.r1() & Pwt::kPwtrdy, 0u);

    run_until(rig.scheduler, us(6));
    rig.pwt.write(kR1, 4, rig.r1() & ~Pwt::kPwten);
    std::uint32_t held = rig.r2() >> 16;
    run_until(rig.scheduler, us(9));
    EXPECT_EQ(rig.r2() >> 16, held);
    EXPECT_TRUE(rig.pwt.read_is_repeatable(kR2, 4));

    EXPECT_TRUE(rig.pwt.write(kR2, 4, 0x1234));
    EXPECT_EQ(texts(rig.diagnostics),
              (std::vector<std::string>{"write to read-only register PWT_R2 (value 0x1234)"}));
    rig.clocks.scgc = 0;
    EXPECT_FALSE(rig.pwt.read(kR1, 4));
    EXPECT_EQ(texts(rig.diagnostics).back(),
              "read of PWT+0x0 with its clock gate off (SIM_SCGC_PWT): bus error");
}

// The PWT on the chip's own clock tree: gated by SIM_SCGC, counting the timer
// clock that the firmware's clock set-up gives.
TEST(Pwt, OnTheClockTreeAfterTheFirmwaresClockSetUp) {
    ClockRig clocks;
    Scheduler& scheduler = clocks.scheduler;
    FakeInterruptLines irqs;
    Pwt pwt{scheduler, clocks.tree, clocks.sim, clocks.diagnostics};
    wire(pwt, irqs, clocks.tree);
    Signal rx{"PTD6", true};
    pwt.connect_uart_rx(2, rx);

    EXPECT_FALSE(pwt.read(kR1, 4));  // gate off at reset
    clocks.system_init_writes();
    run_until(scheduler, ms(1));
    ASSERT_EQ(clocks.tree.timer_hz(), 40'000'000u);

    clocks.sim.write(kSimScgc, 4, *clocks.sim.read(kSimScgc, 4) | Sim::kScgcPwt);
    clocks.sim.write(kSimSopt1, 4, 0x20);
    pwt.write(kR1, 4, 0x7180);
    Picos fall = scheduler.now() + us(10);
    run_until(scheduler, fall);
    rx.set(false, fall);
    run_until(scheduler, fall + 5 * bit_time(115200));
    rx.set(true, scheduler.now());
    EXPECT_EQ(*pwt.read(kR2, 4) & 0xFFFF, 868u);
    EXPECT_EQ(texts(clocks.diagnostics),
              (std::vector<std::string>{
                  "read of PWT+0x0 with its clock gate off (SIM_SCGC_PWT): bus error"}));
}

}  // namespace
}  // namespace vboard::test
