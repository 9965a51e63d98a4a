#include "chip/uart.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "chip/uart_rig.h"

namespace vboard::test {
namespace {

using namespace uart_reg;
using namespace uart_bits;

constexpr Picos kUs = kPicosPerMicro;
constexpr Picos kBit11 = 8'800'000;  // one bit at SBR 11 on a 20 MHz bus: 176 bus cycles

// Levels at the middle of each of `bits` bits of a frame that starts at `start`, LSB first.
std::uint32_t sample_frame(const LineRecorder& line, Picos start, Picos bit_ps, unsigned bits) {
    std::uint32_t levels = 0;
    for (unsigned k = 0; k < bits; ++k) {
        if (line.level_at(start + k * bit_ps + bit_ps / 2))
            levels |= 1U << k;
    }
    return levels;
}

// The line levels of an 8N1 frame of `byte`, start bit first.
std::uint32_t frame_8n1(std::uint8_t byte) {
    return (std::uint32_t{byte} << 1) | (1U << 9);
}

// Runs event by event until S1 shows `mask`; returns the time it first does.
Picos run_until_status(UartRig& rig, std::uint8_t mask, Picos limit) {
    while (!(rig.uart.status1() & mask)) {
        if (rig.scheduler.next_due() > limit)
            return kNever;
        rig.run_until(rig.scheduler.next_due());
    }
    return rig.scheduler.now();
}

TEST(UartRegisters, ResetValues) {
    UartRig rig;
    const std::uint8_t expected[kSize] = {0x00, 0x04, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00};
    for (std::uint32_t r = 0; r < kSize; ++r)
        EXPECT_EQ(rig.rd(r), expected[r]) << "offset " << r;
    EXPECT_TRUE(rig.tx.level());
    EXPECT_FALSE(rig.irqs.levels[14]);
    EXPECT_EQ(rig.uart.name(), "UART2");
}

// ---- Baud generator ----

struct DivisorCase {
    std::uint8_t bdh, bdl;
    std::uint64_t bus;
    unsigned sbr;
    double baud;
    Picos stop_edge;  // start of the stop bit
    Picos frame;      // end of the stop bit: TC sets
};

// Names the case in test listings (instead of a dump of its bytes).
void PrintTo(const DivisorCase& c, std::ostream* os) {
    *os << "SBR " << c.sbr << " at " << c.bus << " Hz";
}

class UartDivisor : public ::testing::TestWithParam<DivisorCase> {};

TEST_P(UartDivisor, RateAndFrameLength) {
    const DivisorCase& c = GetParam();
    UartRig rig;
    rig.clocks.bus = c.bus;
    LineRecorder line(rig.tx);
    rig.wr(kBDH, c.bdh);
    rig.wr(kBDL, c.bdl);
    rig.wr(kC2, kC2Te);
    EXPECT_EQ(rig.uart.sbr(), c.sbr);
    EXPECT_DOUBLE_EQ(rig.uart.baud_rate_hz(), c.baud);

    rig.send(0x00);
    EXPECT_EQ(run_until_status(rig, kS1Tc, 100 * kPicosPerMilli), c.frame);
    ASSERT_EQ(line.edges.size(), 2u);  // start bit, then high at the stop bit
    EXPECT_EQ(line.edges[0], std::make_pair(Picos{0}, false));
    EXPECT_EQ(line.edges[1], std::make_pair(c.stop_edge, true));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UartDivisor,
    ::testing::Values(
        DivisorCase{0x00, 0x0B, 20'000'000, 11, 20e6 / 176, 79'200'000, 88'000'000},
        DivisorCase{0x00, 0x16, 20'000'000, 22, 20e6 / 352, 158'400'000, 176'000'000},
        DivisorCase{0x00, 0x82, 20'000'000, 130, 20e6 / 2080, 936'000'000, 1'040'000'000},
        DivisorCase{0x02, 0x09, 20'000'000, 521, 20e6 / 8336, 3'751'200'000, 4'168'000'000},
        // The top three bits of BDH are not part of the divisor.
        DivisorCase{0xC3, 0x34, 20'000'000, 820, 20e6 / 13120, 5'904'000'000, 6'560'000'000},
        DivisorCase{0x1F, 0xFF, 20'000'000, 8191, 20e6 / 131056, 58'975'200'000, 65'528'000'000},
        DivisorCase{0x00, 0x01, 20'000'000, 1, 20e6 / 16, 7'200'000, 8'000'000},
        // 16 x 13 / 24 MHz = 8666666.67 ps a bit: edges round to the picosecond, no drift.
        DivisorCase{0x00, 0x0D, 24'000'000, 13, 24e6 / 208, 78'000'000, 86'666'667}));

TEST(UartDivisor, EdgesCountFromTheFrameStart) {
    UartRig rig;
    rig.clocks.bus = 24'000'000;
    LineRecorder line(rig.tx);
    rig.set_up(13);
    rig.wr(kD, 0x55);  // every bit changes the line
    rig.run_until(kPicosPerMilli);
    ASSERT_EQ(line.edges.size(), 10u);
    for (unsigned k = 0; k < 10; ++k) {
        // 16 x 13 x 10^12 / 24e6 = 26e12 / 3e6 ps a bit; an edge between two picoseconds
        // falls on the later one.
        const Picos expected = (k * 26'000'000'000'000ULL + 2'999'999) / 3'000'000;
        EXPECT_EQ(line.edges[k].first, expected) << "edge " << k;
        EXPECT_EQ(line.edges[k].second, (frame_8n1(0x55) >> k) & 1U) << "edge " << k;
    }
}

TEST(UartDivisor, HighBitsTakeEffectWithTheWriteOfBdl) {
    UartRig rig;
    rig.wr(kBDH, 0x01);
    EXPECT_EQ(rig.rd(kBDH), 0x01);
    EXPECT_EQ(rig.uart.sbr(), 4u) << "BDH alone changes nothing";
    rig.wr(kBDL, 0x00);
    EXPECT_EQ(rig.uart.sbr(), 256u);
}

TEST(UartDivisor, SbrZeroStopsTransmitterAndReceiver) {
    UartRig rig;
    LineRecorder line(rig.tx);
    WaveformPlayer host(rig.scheduler, rig.rx);
    rig.set_up(0);
    EXPECT_EQ(rig.uart.baud_rate_hz(), 0.0);
    rig.send(0x41);
    EXPECT_EQ(rig.rd(kS1), 0x00) << "byte waits in the buffer";
    host.play(frame_steps(10 * kUs, kBit11, 0x30));
    rig.run_until(10 * kPicosPerMilli);
    EXPECT_TRUE(line.edges.empty());
    EXPECT_EQ(rig.rd(kS1), 0x00) << "nothing sent, nothing received";

    rig.wr(kBDL, 11);  // the baud generator runs: the waiting byte starts at once
    EXPECT_EQ(run_until_status(rig, kS1Tc, 20 * kPicosPerMilli), 10 * kPicosPerMilli + 10 * kBit11);
    EXPECT_EQ(sample_frame(line, 10 * kPicosPerMilli, kBit11, 10), frame_8n1(0x41));
}

TEST(UartDivisor, BusClockIsTakenWhenAFrameStarts) {
    UartRig rig;
    LineRecorder line(rig.tx);
    rig.set_up(11);
    rig.send(0x01);
    rig.send(0x02);
    rig.clocks.bus = 10'000'000;  // the first frame keeps its rate, the second is twice as long
    EXPECT_EQ(run_until_status(rig, kS1Tc, kPicosPerMilli), 10 * kBit11 + 20 * kBit11);
}

// ---- Transmitter ----

TEST(UartTransmit, TdreAndTcTimelineForOneAndTwoBytes) {
    UartRig rig;
    LineRecorder line(rig.tx);
    rig.set_up(11);
    const Picos t0 = 5 * kUs;
    rig.run_until(t0);

    rig.send(0x55);
    EXPECT_EQ(rig.rd(kS1), kS1Tdre) << "first byte went to the shift register: TC 0";
    rig.wr(kD, 0xF0);
    EXPECT_EQ(rig.rd(kS1), 0x00) << "second byte fills the buffer";

    const std::vector<std::pair<Picos, std::uint8_t>> timeline = {
        {t0 + 10 * kBit11 - 1, 0x00},
        {t0 + 10 * kBit11, kS1Tdre},  // second byte moves to the shift register
        {t0 + 20 * kBit11 - 1, kS1Tdre},
        {t0 + 20 * kBit11, kS1Tdre | kS1Tc},
    };
    for (const auto& [t, s1] : timeline) {
        rig.run_until(t);
        EXPECT_EQ(rig.rd(kS1), s1) << "at " << t;
    }
    EXPECT_EQ(sample_frame(line, t0, kBit11, 10), frame_8n1(0x55));
    EXPECT_EQ(sample_frame(line, t0 + 10 * kBit11, kBit11, 10), frame_8n1(0xF0));
    EXPECT_TRUE(line.level_at(t0 + 30 * kBit11));

    // One byte alone: TC 0 from the write until its stop bit is complete.
    const Picos t1 = rig.scheduler.now() + 3 * kUs;
    rig.run_until(t1);
    rig.wr(kD, 0x00);
    EXPECT_EQ(rig.rd(kS1), kS1Tdre);
    rig.run_until(t1 + 10 * kBit11 - 1);
    EXPECT_EQ(rig.rd(kS1), kS1Tdre);
    rig.run_until(t1 + 10 * kBit11);
    EXPECT_EQ(rig.rd(kS1), kS1Tdre | kS1Tc);
}

TEST(UartTransmit, WriteWhileTdreIsZeroLosesTheWrittenByte) {
    UartRig rig;
    LineRecorder line(rig.tx);
    rig.set_up(11);
    rig.wr(kD, 0x41);
    rig.wr(kD, 0x42);
    rig.wr(kD, 0x43);
    EXPECT_EQ(rig.uart.lost_tx_bytes(), 1u);
    EXPECT_EQ(
        texts(rig.diagnostics),
        std::vector<std::string>{"UART2: byte 0x43 written to UART_D while TDRE was 0 (lost)"});
    rig.run_until(kPicosPerMilli);
    EXPECT_EQ(sample_frame(line, 0, kBit11, 10), frame_8n1(0x41));
    EXPECT_EQ(sample_frame(line, 10 * kBit11, kBit11, 10), frame_8n1(0x42));
    EXPECT_LE(line.edges.back().first, 20 * kBit11) << "nothing after the second byte";
}

struct TcClearCase {
    const char* name;
    std::function<void(UartRig&)> hand_over;  // ends with the write of D under test
    bool tc_while_sending;
};

// Names the case in test listings (instead of a dump of its bytes).
void PrintTo(const TcClearCase& c, std::ostream* os) {
    *os << c.name;
}

class UartTcClear : public ::testing::TestWithParam<TcClearCase> {};

// TC is cleared by a write of D only when S1 was read before it; it is 1 again once the byte
// has left the line. TCIE follows TC either way.
TEST_P(UartTcClear, WriteOfDAfterARead) {
    const TcClearCase& c = GetParam();
    UartRig rig;
    LineRecorder line(rig.tx);
    rig.set_up(11, 0, kC2Tcie);
    c.hand_over(rig);
    const Picos t = rig.scheduler.now();
    const std::uint8_t sending = c.tc_while_sending ? kS1Tdre | kS1Tc : kS1Tdre;
    rig.run_until(t + 5 * kBit11);
    EXPECT_EQ(rig.uart.status1(), sending);
    EXPECT_EQ(rig.irqs.levels[14], c.tc_while_sending);
    rig.run_until(t + 10 * kBit11 - 1);
    EXPECT_EQ(rig.uart.status1(), sending);
    rig.run_until(t + 10 * kBit11);
    EXPECT_EQ(rig.uart.status1(), kS1Tdre | kS1Tc);
    EXPECT_TRUE(rig.irqs.levels[14]);
    EXPECT_EQ(sample_frame(line, t, kBit11, 10), frame_8n1(0x41));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UartTcClear,
    ::testing::Values(
        TcClearCase{"no_S1_read", [](UartRig& r) { r.wr(kD, 0x41); }, true},
        TcClearCase{"S1_read_then_D", [](UartRig& r) { r.send(0x41); }, false},
        // The read need not see TC set: a read while the previous byte was going out counts.
        TcClearCase{"S1_read_during_the_previous_byte",
                    [](UartRig& r) {
                        r.send(0x11);
                        r.run_until(5 * kBit11);
                        r.rd(kS1);
                        r.run_until(10 * kBit11);
                        r.wr(kD, 0x41);
                    },
                    false},
        // One read clears TC once: the next write needs a read of its own.
        TcClearCase{"second_write_without_a_read",
                    [](UartRig& r) {
                        r.send(0x11);
                        r.run_until(10 * kBit11);
                        r.wr(kD, 0x41);
                    },
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UartTransmit, ClearingTeFinishesTheCharacterAndHoldsTheBuffer) {
    UartRig rig;
    LineRecorder line(rig.tx);
    rig.set_up(11);
    rig.send(0x0F);
    rig.wr(kD, 0xA5);
    rig.run_until(4 * kBit11);
    rig.wr(kC2, kC2Re);  // TE off in the middle of the first character
    rig.run_until(500 * kUs);
    EXPECT_EQ(sample_frame(line, 0, kBit11, 10), frame_8n1(0x0F));
    EXPECT_EQ(rig.rd(kS1), 0x00) << "the second byte waits in the buffer";
    EXPECT_LE(line.edges.back().first, 10 * kBit11);

    rig.wr(kC2, kC2Re | kC2Te);
    EXPECT_EQ(run_until_status(rig, kS1Tc, kPicosPerMilli), 500 * kUs + 10 * kBit11);
    EXPECT_EQ(sample_frame(line, 500 * kUs, kBit11, 10), frame_8n1(0xA5));
}

struct FrameFormatCase {
    const char* name;
    std::uint8_t c1, bdh, c3;
    std::uint8_t data;
    unsigned bits;        // frame length in bits
    std::uint32_t frame;  // line levels, start bit first
};

// Names the case in test listings (instead of a dump of its bytes).
void PrintTo(const FrameFormatCase& c, std::ostream* os) {
    *os << c.name;
}

class UartFrameFormat : public ::testing::TestWithParam<FrameFormatCase> {};

TEST_P(UartFrameFormat, TransmittedFrame) {
    const FrameFormatCase& c = GetParam();
    UartRig rig;
    LineRecorder line(rig.tx);
    rig.set_up(11, c.c1);
    rig.wr(kBDH, c.bdh);
    rig.wr(kBDL, 11);
    rig.wr(kC3, c.c3);
    rig.send(c.data);
    EXPECT_EQ(run_until_status(rig, kS1Tc, kPicosPerMilli), c.bits * kBit11);
    EXPECT_EQ(sample_frame(line, 0, kBit11, c.bits), c.frame);
}

// Frames are written out start bit first: 0, data LSB first, parity, stop bits.
constexpr std::uint32_t levels(std::initializer_list<int> bits) {
    std::uint32_t v = 0;
    unsigned k = 0;
    for (int b : bits)
        v |= static_cast<std::uint32_t>(b) << k++;
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UartFrameFormat,
    ::testing::Values(
        FrameFormatCase{"8N1", 0, 0, 0, 0x43, 10, levels({0, 1, 1, 0, 0, 0, 0, 1, 0, 1})},
        // Parity takes the place of the top data bit: 7 data bits with M = 0.
        FrameFormatCase{"7E1", kC1Pe, 0, 0, 0x43, 10, levels({0, 1, 1, 0, 0, 0, 0, 1, 1, 1})},
        FrameFormatCase{"7O1", kC1Pe | kC1Pt, 0, 0, 0xC3, 10,
                        levels({0, 1, 1, 0, 0, 0, 0, 1, 0, 1})},
        FrameFormatCase{"9N1 T8=1", kC1M, 0, kC3T8, 0x00, 11,
                        levels({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1})},
        FrameFormatCase{"8E1", kC1M | kC1Pe, 0, 0, 0x81, 11,
                        levels({0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1})},
        FrameFormatCase{"8O1", kC1M | kC1Pe | kC1Pt, 0, 0, 0x81, 11,
                        levels({0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1})},
        FrameFormatCase{"8N2", 0, kBdhSbns, 0, 0x00, 11,
                        levels({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1})}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n) {
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        }
        return n;
    });

// ---- Receiver ----

struct ReceiveCase {
    const char* name;
    std::uint8_t c1;
    std::function<std::vector<std::pair<Picos, bool>>(Picos start)> waveform;
    bool received;
    std::uint8_t data;
    std::uint8_t errors;  // FE, NF, PF
    bool r8;
};

// Names the case in test listings (instead of a dump of its bytes).
void PrintTo(const ReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

// A frame with its level inverted for 200 ns around the middle of bit `bit` (start bit 0):
// only the RT9 sample sees it.
std::vector<std::pair<Picos, bool>> with_glitch(std::vector<std::pair<Picos, bool>> steps,
                                                Picos start, unsigned bit, bool level) {
    const Picos mid = start + bit * kBit11 + kBit11 / 2;
    steps.emplace_back(mid - 100'000, level);
    steps.emplace_back(mid + 100'000, !level);
    std::stable_sort(steps.begin(), steps.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return steps;
}

class UartReceive : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(UartReceive, Frame) {
    const ReceiveCase& c = GetParam();
    UartRig rig;
    WaveformPlayer host(rig.scheduler, rig.rx);
    rig.set_up(11, c.c1);
    const Picos t0 = 3 * kUs;
    host.play(c.waveform(t0));
    rig.run_until(t0 + 12 * kBit11);
    const std::uint8_t s1 = rig.rd(kS1);
    EXPECT_EQ((s1 & kS1Rdrf) != 0, c.received);
    EXPECT_EQ(s1 & (kS1Fe | kS1Nf | kS1Pf | kS1Or), c.errors);
    if (c.received) {
        EXPECT_EQ(rig.rd(kD), c.data);
        EXPECT_EQ((rig.rd(kC3) & kC3R8) != 0, c.r8);
    }
    EXPECT_TRUE(rig.diagnostics.empty());
}

std::function<std::vector<std::pair<Picos, bool>>(Picos)> clean(std::uint32_t data,
                                                                unsigned bits = 8) {
    return [=](Picos t) { return frame_steps(t, kBit11, data, bits); };
}

INSTANTIATE_TEST_SUITE_P(
    Table, UartReceive,
    ::testing::Values(
        ReceiveCase{"x00", 0, clean(0x00), true, 0x00, 0, false},
        ReceiveCase{"xFF", 0, clean(0xFF), true, 0xFF, 0, false},
        ReceiveCase{"x55", 0, clean(0x55), true, 0x55, 0, false},
        ReceiveCase{"xA5", 0, clean(0xA5), true, 0xA5, 0, false},
        ReceiveCase{"low_stop_bit", 0,
                    [](Picos t) { return frame_steps(t, kBit11, 0x41, 8, false); }, true, 0x41,
                    kS1Fe, false},
        ReceiveCase{"glitch_in_data_bit", 0,
                    [](Picos t) { return with_glitch(frame_steps(t, kBit11, 0x00), t, 3, true); },
                    true, 0x00, kS1Nf, false},
        ReceiveCase{"glitch_in_stop_bit", 0,
                    [](Picos t) { return with_glitch(frame_steps(t, kBit11, 0x7E), t, 9, false); },
                    true, 0x7E, kS1Nf, false},
        ReceiveCase{"false_start", 0,
                    [](Picos t) {
                        return std::vector<std::pair<Picos, bool>>{{t, false}, {t + 2 * kUs, true}};
                    },
                    false, 0, 0, false},
        // 7E1: the parity bit arrives as bit 7 of D.
        ReceiveCase{"even_parity_ok", kC1Pe, clean(0xC3), true, 0xC3, 0, false},
        ReceiveCase{"even_parity_wrong", kC1Pe, clean(0x43), true, 0x43, kS1Pf, false},
        ReceiveCase{"odd_parity_ok", kC1Pe | kC1Pt, clean(0x43), true, 0x43, 0, false},
        ReceiveCase{"nine_bits_r8", kC1M, clean(0x1A5, 9), true, 0xA5, 0, true},
        ReceiveCase{"nine_bits_even_parity_wrong", kC1M | kC1Pe, clean(0x001, 9), true, 0x01, kS1Pf,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UartReceiveTiming, RdrfSetsAtRt10OfTheStopBit) {
    UartRig rig;
    WaveformPlayer host(rig.scheduler, rig.rx);
    rig.set_up(11);
    host.play(frame_steps(0, kBit11, 0x30));
    const Picos rt = kBit11 / 16;
    EXPECT_EQ(run_until_status(rig, kS1Rdrf, kPicosPerMilli), 9 * kBit11 + 9 * rt);
    // That is the last sample of the stop bit, bit 9 of the 8N1 frame.
    EXPECT_EQ(FrameSampler::rt_tick_of_sample(FrameSampler::kSamplesPerBit * 10 - 1) * rt,
              9 * kBit11 + 9 * rt);
}

// The samples counted by a number of RT ticks are those whose tick is among them.
TEST(UartReceiveTiming, SamplesByTicksCountsEachSampleFromItsTick) {
    EXPECT_EQ(FrameSampler::samples_by(0), 0u);
    for (unsigned k = 0; k < FrameSampler::kSamplesPerBit * 13; ++k) {
        const std::uint64_t tick = FrameSampler::rt_tick_of_sample(k);
        EXPECT_EQ(FrameSampler::samples_by(tick - 1), k) << "sample " << k;
        EXPECT_EQ(FrameSampler::samples_by(tick), k + 1) << "sample " << k;
    }
}

TEST(UartReceiveTiming, FalseStartIsFollowedByAByte) {
    UartRig rig;
    WaveformPlayer host(rig.scheduler, rig.rx);
    rig.set_up(11);
    std::vector<std::pair<Picos, bool>> steps{{0, false}, {kUs, true}};
    for (auto step : frame_steps(20 * kUs, kBit11, 0x5A))
        steps.push_back(step);
    host.play(steps);
    rig.run_until(20 * kUs + 12 * kBit11);
    EXPECT_EQ(rig.rd(kS1) & ~kS1Idle, kS1Tdre | kS1Tc | kS1Rdrf);
    EXPECT_EQ(rig.rd(kD), 0x5A);
}

// RAF is 1 from the falling edge to the sample that ends the frame: RT10 of the start bit for a
// false start, RT10 of the stop bit for a byte. Neither is an event of its own: a read of S2
// works it out from the line's edges.
TEST(UartReceiveTiming, RafDropsAtTheSampleThatEndsTheFrame) {
    UartRig rig;
    WaveformPlayer host(rig.scheduler, rig.rx);
    rig.set_up(11);
    const Picos rt = kBit11 / 16;
    const Picos byte_at = 20 * kUs;
    std::vector<std::pair<Picos, bool>> steps{{0, false}, {kUs, true}};
    for (auto step : frame_steps(byte_at, kBit11, 0x5A))
        steps.push_back(step);
    host.play(steps);
    const std::vector<std::pair<Picos, bool>> expected{{0, true},
                                                       {9 * rt - 1, true},
                                                       {9 * rt, false},
                                                       {byte_at, true},
                                                       {byte_at + 9 * kBit11 + 9 * rt - 1, true},
                                                       {byte_at + 9 * kBit11 + 9 * rt, false}};
    for (const auto& [at, raf] : expected) {
        rig.run_until(at);
        EXPECT_EQ((rig.rd(kS2) & kS2Raf) != 0, raf) << "at " << at;
    }
    EXPECT_EQ(rig.rd(kS1) & kS1Rdrf, kS1Rdrf);
    EXPECT_EQ(rig.rd(kD), 0x5A);
}

TEST(UartReceiveTiming, ReceiverOffIgnoresTheLine) {
    UartRig rig;
    WaveformPlayer host(rig.scheduler, rig.rx);
    rig.set_up(11);
    rig.wr(kC2, kC2Te);
    host.play(frame_steps(0, kBit11, 0x30));
    rig.run_until(kPicosPerMilli);
    EXPECT_EQ(rig.rd(kS1), kS1Tdre | kS1Tc);
}

TEST(UartReceiveTiming, ClearingReDropsTheFrameInProgress) {
    UartRig rig;
    WaveformPlayer host(rig.scheduler, rig.rx);
    rig.set_up(11);
    host.play(frame_steps(0, kBit11, 0x0F));  // no falling edge after data bit 3
    rig.run_until(5 * kBit11 + kUs);
    rig.wr(kC2, kC2Te);
    rig.wr(kC2, kC2Te | kC2Re);
    rig.run_until(kPicosPerMilli);
    EXPECT_EQ(rig.rd(kS1), kS1Tdre | kS1Tc);
}

TEST(UartReceiveTiming, IdleSetsOneCharacterAfterTheStopBitOnce) {
    UartRig rig;
    WaveformPlayer host(rig.scheduler, rig.rx);
    rig.set_up(11);
    host.play(frame_steps(0, kBit11, 0x30));
    EXPECT_EQ(run_until_status(rig, kS1Idle, kPicosPerMilli), 20 * kBit11);
    rig.rd(kS1);
    rig.rd(kD);
    EXPECT_EQ(rig.rd(kS1), kS1Tdre | kS1Tc);
    rig.run_until(10 * kPicosPerMilli);
    EXPECT_EQ(rig.rd(kS1), kS1Tdre | kS1Tc) << "no new IDLE without a new character";
}

TEST(UartReceiveTiming, OverrunKeepsTheFirstByte) {
    UartRig rig;
    WaveformPlayer host(rig.scheduler, rig.rx);
    rig.set_up(11);
    std::vector<std::pair<Picos, bool>> steps = frame_steps(0, kBit11, 0x41);
    for (auto step : frame_steps(10 * kBit11, kBit11, 0x42))
        steps.push_back(step);
    host.play(steps);
    rig.run_until(25 * kBit11);
    EXPECT_EQ(rig.uart.rx_overruns(), 1u);
    EXPECT_EQ(texts(rig.diagnostics),
              std::vector<std::string>{"UART2: receive overrun: byte 0x42 lost (RDRF still set)"});
    EXPECT_EQ(rig.rd(kS1) & (kS1Rdrf | kS1Or), kS1Rdrf | kS1Or);
    EXPECT_EQ(rig.rd(kD), 0x41);
    EXPECT_EQ(rig.rd(kS1) & (kS1Rdrf | kS1Or), 0);

    // The receiver goes on: the next byte arrives normally.
    host.play(frame_steps(30 * kBit11, kBit11, 0x43));
    rig.run_until(45 * kBit11);
    EXPECT_EQ(rig.rd(kS1) & (kS1Rdrf | kS1Or), kS1Rdrf);
    EXPECT_EQ(rig.rd(kD), 0x43);
}

// ---- Clearing by reading S1, then D ----

TEST(UartClearing, DReadAloneLeavesRdrf) {
    UartRig rig;
    rig.set_up(11);
    rig.uart.inject_received(0x61);
    EXPECT_EQ(rig.rd(kD), 0x61);
    EXPECT_TRUE(rig.uart.status1() & kS1Rdrf);
    EXPECT_TRUE(rig.uart.read_is_repeatable(kD, 1))
        << "a D read with nothing armed changes nothing";
}

TEST(UartClearing, S1ThenDClearsTheFlagsS1Showed) {
    UartRig rig;
    WaveformPlayer host(rig.scheduler, rig.rx);
    rig.set_up(11);
    host.play(frame_steps(0, kBit11, 0x41, 8, false));
    rig.run_until(12 * kBit11);
    EXPECT_EQ(rig.rd(kS1) & (kS1Rdrf | kS1Fe), kS1Rdrf | kS1Fe);
    EXPECT_FALSE(rig.uart.read_is_repeatable(kD, 1));
    rig.rd(kC2);  // other accesses in between do not disarm the clear
    rig.rd(kS2);
    EXPECT_EQ(rig.rd(kD), 0x41);
    EXPECT_EQ(rig.rd(kS1) & (kS1Rdrf | kS1Fe), 0);
}

TEST(UartClearing, S1ReadBeforeTheByteArrivedClearsNothing) {
    UartRig rig;
    rig.set_up(11);
    EXPECT_EQ(rig.rd(kS1) & kS1Rdrf, 0);
    rig.uart.inject_received(0x62);
    EXPECT_EQ(rig.rd(kD), 0x62);
    EXPECT_TRUE(rig.uart.status1() & kS1Rdrf);
}

TEST(UartClearing, FlagSetAfterTheS1ReadSurvivesTheDRead) {
    UartRig rig;
    rig.set_up(11);
    rig.uart.inject_received(0x01);
    EXPECT_EQ(rig.rd(kS1) & (kS1Rdrf | kS1Or), kS1Rdrf);
    rig.uart.inject_received(0x02);  // overrun between the S1 read and the D read
    EXPECT_EQ(rig.rd(kD), 0x01);
    EXPECT_EQ(rig.uart.status1() & (kS1Rdrf | kS1Or), kS1Or);
    rig.rd(kS1);
    rig.rd(kD);
    EXPECT_EQ(rig.uart.status1() & (kS1Rdrf | kS1Or), 0);
}

TEST(UartClearing, S1PollingIsRepeatable) {
    UartRig rig;
    rig.set_up(11);
    EXPECT_FALSE(rig.uart.read_is_repeatable(kS1, 1)) << "the first read arms the clear of TC";
    rig.rd(kS1);
    EXPECT_TRUE(rig.uart.read_is_repeatable(kS1, 1));
    rig.uart.inject_received(0x01);
    EXPECT_FALSE(rig.uart.read_is_repeatable(kS1, 1)) << "the first read arms the clear";
    const std::uint8_t first = rig.rd(kS1);
    EXPECT_TRUE(rig.uart.read_is_repeatable(kS1, 1)) << "later reads arm the same flags";
    EXPECT_EQ(rig.rd(kS1), first);
    EXPECT_FALSE(rig.uart.read_is_repeatable(kD, 1));
    EXPECT_FALSE(rig.uart.read_is_repeatable(kS1, 4)) << "S1 to D in one read clears RDRF";
    EXPECT_TRUE(rig.uart.read_is_repeatable(kBDH, 4));
    rig.rd(kD);
    EXPECT_TRUE(rig.uart.read_is_repeatable(kD, 1));
    EXPECT_TRUE(rig.uart.read_is_repeatable(kS1, 4));
    rig.wr(kD, 0x41);
    EXPECT_FALSE(rig.uart.read_is_repeatable(kS1, 1)) << "the write of D used up the TC clear";
}

// ---- Interrupt line ----

struct IrqCase {
    const char* name;
    std::function<void(UartRig&, WaveformPlayer&)> raise;  // makes the flag 1
    std::function<void(UartRig&)> enable;
    std::function<void(UartRig&)> lower;  // makes the flag 0
};

// Names the case in test listings (instead of a dump of its bytes).
void PrintTo(const IrqCase& c, std::ostream* os) {
    *os << c.name;
}

void receive(UartRig& rig, WaveformPlayer& host, std::vector<std::pair<Picos, bool>> steps) {
    const Picos t = rig.scheduler.now();
    for (auto& s : steps)
        s.first += t;
    host.play(steps);
    rig.run_until(t + 12 * kBit11);
}

void read_s1_then_d(UartRig& rig) {
    rig.rd(kS1);
    rig.rd(kD);
}

class UartInterrupt : public ::testing::TestWithParam<IrqCase> {};

TEST_P(UartInterrupt, LineFollowsFlagAndEnable) {
    const IrqCase& c = GetParam();
    UartRig rig;
    WaveformPlayer host(rig.scheduler, rig.rx);
    rig.set_up(11);
    c.raise(rig, host);
    EXPECT_FALSE(rig.irqs.levels[14]) << "flag without its enable";
    c.enable(rig);
    EXPECT_TRUE(rig.irqs.levels[14]);
    c.lower(rig);
    EXPECT_FALSE(rig.irqs.levels[14]);
}

void enable_c2(UartRig& rig, std::uint8_t bit) {
    rig.wr(kC2, rig.rd(kC2) | bit);
}
void enable_c3(UartRig& rig, std::uint8_t bit) {
    rig.wr(kC3, rig.rd(kC3) | bit);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UartInterrupt,
    ::testing::Values(
        IrqCase{"TIE_TDRE", [](UartRig&, WaveformPlayer&) {},
                [](UartRig& r) { enable_c2(r, kC2Tie); },
                [](UartRig& r) {
                    r.wr(kD, 1);
                    r.wr(kD, 2);
                }},
        IrqCase{"TCIE_TC", [](UartRig&, WaveformPlayer&) {},
                [](UartRig& r) { enable_c2(r, kC2Tcie); }, [](UartRig& r) { r.send(1); }},
        IrqCase{"RIE_RDRF", [](UartRig& r, WaveformPlayer&) { r.uart.inject_received(7); },
                [](UartRig& r) { enable_c2(r, kC2Rie); }, read_s1_then_d},
        IrqCase{"ILIE_IDLE",
                [](UartRig& r, WaveformPlayer& h) {
                    receive(r, h, frame_steps(0, kBit11, 0x30));
                    r.run_until(r.scheduler.now() + 20 * kBit11);
                },
                [](UartRig& r) { enable_c2(r, kC2Ilie); }, read_s1_then_d},
        IrqCase{"ORIE_OR",
                [](UartRig& r, WaveformPlayer&) {
                    r.uart.inject_received(1);
                    r.uart.inject_received(2);
                },
                [](UartRig& r) { enable_c3(r, kC3Orie); }, read_s1_then_d},
        IrqCase{"FEIE_FE",
                [](UartRig& r, WaveformPlayer& h) {
                    receive(r, h, frame_steps(0, kBit11, 0x30, 8, false));
                },
                [](UartRig& r) { enable_c3(r, kC3Feie); }, read_s1_then_d},
        IrqCase{"NEIE_NF",
                [](UartRig& r, WaveformPlayer& h) {
                    receive(r, h, with_glitch(frame_steps(0, kBit11, 0x00), 0, 2, true));
                },
                [](UartRig& r) { enable_c3(r, kC3Neie); }, read_s1_then_d},
        IrqCase{"PEIE_PF",
                [](UartRig& r, WaveformPlayer& h) {
                    r.wr(kC1, kC1Pe);
                    receive(r, h, frame_steps(0, kBit11, 0x01));
                },
                [](UartRig& r) { enable_c3(r, kC3Peie); }, read_s1_then_d},
        IrqCase{"RXEDGIE_RXEDGIF",
                [](UartRig& r, WaveformPlayer& h) {
                    receive(r, h, frame_steps(0, kBit11, 0x30));
                    read_s1_then_d(r);
                },
                [](UartRig& r) { r.wr(kBDH, kBdhRxedgie); },
                [](UartRig& r) { r.wr(kS2, kS2Rxedgif); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UartInterrupt, TxInterruptsFollowTheTimeline) {
    UartRig rig;
    rig.set_up(11, 0, kC2Tcie);
    EXPECT_TRUE(rig.irqs.levels[14]);
    rig.send(0x11);
    EXPECT_FALSE(rig.irqs.levels[14]);
    rig.run_until(10 * kBit11 - 1);
    EXPECT_FALSE(rig.irqs.levels[14]);
    rig.run_until(10 * kBit11);
    EXPECT_TRUE(rig.irqs.levels[14]);
}

// ---- Bus rules, diagnostics, reset and snapshots ----

TEST(UartAccess, WideAccessesReachEachByteRegister) {
    UartRig rig;
    EXPECT_EQ(rig.uart.read(kBDH, 4), 0x00000400u);  // BDH, BDL, C1, C2
    EXPECT_EQ(rig.uart.read(kS1, 4), 0x000000C0u);   // S1, S2, C3, D
    EXPECT_EQ(rig.uart.read(kS1, 2), 0x00C0u);
    EXPECT_TRUE(rig.uart.write(kBDH, 2, 0x0B01));  // BDH first, then BDL, which takes both
    EXPECT_EQ(rig.uart.sbr(), 0x10Bu);
    EXPECT_FALSE(rig.uart.read(6, 4).has_value()) << "past the last register";
    EXPECT_FALSE(rig.uart.read(8, 1).has_value());
    EXPECT_FALSE(rig.uart.write(kD, 2, 0x4141));
    EXPECT_FALSE(rig.uart.read_is_repeatable(6, 4));
    EXPECT_TRUE(rig.diagnostics.empty()) << "the bus reports what falls outside the block";
}

TEST(UartAccess, GatedClockAndReadOnlyS1) {
    UartRig rig;
    EXPECT_TRUE(rig.uart.write(kS1, 1, 0x00));
    EXPECT_EQ(rig.rd(kS1), 0xC0);
    rig.clocks.scgc = ~Sim::kScgcUart2;
    EXPECT_FALSE(rig.uart.read(kS1, 1).has_value());
    EXPECT_FALSE(rig.uart.write(kC2, 1, 0x0C));
    EXPECT_FALSE(rig.uart.read_is_repeatable(kS1, 1));
    EXPECT_EQ(texts(rig.diagnostics),
              (std::vector<std::string>{
                  "write to read-only register UART2_S1 (value 0x0)",
                  "read of UART2+0x4 with its clock gate off (SIM_SCGC_UART2): bus error",
                  "write of UART2+0x3 with its clock gate off (SIM_SCGC_UART2): bus error"}));
    rig.clocks.scgc = 0xFFFFFFFF;
    EXPECT_EQ(rig.rd(kC2), 0x00) << "the refused write changed nothing";
}

TEST(UartAccess, UnmodelledFeaturesAreReported) {
    UartRig rig;
    rig.wr(kC1, kC1Loops);
    rig.wr(kC1, kC1Loops);  // already on: reported once
    rig.wr(kC2, kC2Sbk | kC2Rwu);
    rig.wr(kS2, kS2Rxinv | kS2Lbkde);
    rig.wr(kC3, kC3Txinv);
    EXPECT_EQ(texts(rig.diagnostics),
              (std::vector<std::string>{"UART2: C1 LOOPS (loop mode) is not modelled",
                                        "UART2: C2 SBK (break characters) is not modelled",
                                        "UART2: C2 RWU (receiver wake-up) is not modelled",
                                        "UART2: S2 RXINV (receive inversion) is not modelled",
                                        "UART2: S2 LBKDE (break detection) is not modelled",
                                        "UART2: C3 TXINV (transmit inversion) is not modelled"}));
}

TEST(UartLifecycle, ResetReturnsToIdle) {
    UartRig rig;
    WaveformPlayer host(rig.scheduler, rig.rx);
    rig.set_up(11, kC1M, kC2Rie | kC2Tie);
    rig.wr(kD, 0x00);
    rig.wr(kD, 0x00);
    host.play(frame_steps(0, kBit11, 0x30, 9));
    rig.run_until(5 * kBit11);
    rig.uart.inject_received(0x22);
    EXPECT_FALSE(rig.tx.level());
    EXPECT_TRUE(rig.irqs.levels[14]);

    rig.uart.reset();
    EXPECT_TRUE(rig.tx.level());
    EXPECT_FALSE(rig.irqs.levels[14]);
    const std::uint8_t expected[kSize] = {0x00, 0x04, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00};
    for (std::uint32_t r = 0; r < kSize; ++r)
        EXPECT_EQ(rig.rd(r), expected[r]) << "offset " << r;
    EXPECT_EQ(rig.uart.sbr(), 4u);
}

TEST(UartLifecycle, SnapshotRestoresAFrameInProgress) {
    UartRig rig;
    LineRecorder line(rig.tx);
    rig.set_up(11);
    rig.send(0x3C);
    rig.wr(kD, 0xC3);
    rig.run_until(4 * kBit11 + 123);
    const auto uart = rig.uart.save_state();
    const auto scheduler = rig.scheduler.save_state();
    const auto tx = rig.tx.save_state();
    const std::size_t edges = line.edges.size();

    rig.run_until(30 * kBit11);
    const auto first = std::vector(line.edges.begin() + edges, line.edges.end());
    const std::uint8_t s1 = rig.uart.status1();

    rig.uart.restore_state(uart);
    rig.scheduler.restore_state(scheduler);
    rig.tx.restore_state(tx);
    line.edges.resize(edges);
    EXPECT_EQ(rig.uart.status1(), 0x00);
    rig.run_until(30 * kBit11);
    EXPECT_EQ(std::vector(line.edges.begin() + edges, line.edges.end()), first);
    EXPECT_EQ(rig.uart.status1(), s1);
}

}  // namespace
}  // namespace vboard::test
