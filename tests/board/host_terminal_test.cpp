#include "board/host_terminal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/serial_rig.h"

namespace vboard::test {
namespace {

std::string as_string(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// ---- Against the UART model ----

struct LineCase {
    const char* name;
    unsigned sbr;  // UART2 at 20 MHz / (16 x sbr)
    HostLineRate host;
    bool bytes_pass;
};

// Names the case in test listings (instead of a dump of its bytes).
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class HostAndUart : public ::testing::TestWithParam<LineCase> {};

// Both sides send every byte value back to back at the same time (full duplex).
TEST_P(HostAndUart, EveryByteValueBothWays) {
    const LineCase& c = GetParam();
    SerialRig rig(c.sbr, c.host);
    const std::vector<std::uint8_t> all = every_byte_value();
    rig.host.send(all);
    rig.irqs.send(all);
    const double slower = std::min(c.host.actual_baud(), 20e6 / (16.0 * c.sbr));
    rig.run_until(static_cast<Picos>(300 * 10 / slower * 1e12));
    ASSERT_FALSE(rig.host.busy());
    ASSERT_FALSE(rig.irqs.sending());

    std::size_t uart_clean = 0;
    const auto& got = rig.irqs.received();
    for (std::size_t i = 0; i < got.size() && i < all.size(); ++i) {
        uart_clean += (got[i].value == all[i] && got[i].errors == 0) ? 1 : 0;
    }
    std::size_t host_clean = 0;
    const auto& heard = rig.host.received();
    for (std::size_t i = 0; i < heard.size() && i < all.size(); ++i) {
        host_clean += (heard[i].value == all[i] && !heard[i].framing_error) ? 1 : 0;
    }

    if (c.bytes_pass) {
        EXPECT_EQ(got.size(), 256u);
        EXPECT_EQ(uart_clean, 256u) << "UART side";
        EXPECT_EQ(rig.host.received_bytes(), as_string(all));
        EXPECT_EQ(rig.host.framing_errors(), 0u);
        EXPECT_TRUE(rig.diagnostics.empty());
    } else {
        // A receiver that drifts by a tenth of a bit per bit reads the wrong bit from the
        // middle of the frame on: most bytes come out wrong or flagged.
        EXPECT_LT(uart_clean, 128u) << "UART side";
        EXPECT_LT(host_clean, 128u) << "host side";
    }
}

// What each side received, with its flags and times, and what the UART reported. The host's
// bytes are looked at every microsecond without a look at the lines (as the core runs between
// register accesses): each must be there by the first look after its stop bit's sample.
std::vector<std::string> heard_both_ways(const LineCase& c, bool each_edge) {
    SerialRig rig(c.sbr, c.host);
    std::optional<LineRecorder> to_uart, to_host;
    if (each_edge) {
        to_uart.emplace(rig.rx);
        to_host.emplace(rig.tx);
    }
    const std::vector<std::uint8_t> all = every_byte_value();
    rig.host.send(all);
    rig.irqs.send(all);
    const double slower = std::min(c.host.actual_baud(), 20e6 / (16.0 * c.sbr));
    const auto end = static_cast<Picos>(300 * 10 / slower * 1e12);
    std::vector<std::string> out;
    const std::vector<HostReceivedByte>& heard = rig.host.received();
    for (Picos t = 0; t < end; t += kPicosPerMicro) {
        fire_events_until(rig.scheduler, t);
        for (std::size_t k = out.size(); k < heard.size(); ++k) {
            out.push_back(fmt::format("host {} {} {} {} by {}", heard[k].value, heard[k].start,
                                      heard[k].received, heard[k].framing_error, t));
        }
    }
    rig.run_until(end);
    for (const UartService::Received& r : rig.irqs.received())
        out.push_back(fmt::format("uart {} {} at {}", r.value, r.errors, r.at));
    for (const Diagnostic& d : rig.diagnostics.all())
        out.push_back(fmt::format("{} {}", d.at, d.text));
    return out;
}

// Each side hands its line whole frames; a watcher on both lines that needs each edge makes
// every edge an event: both receivers hear the same at the same times, matched rates or not.
TEST_P(HostAndUart, TheSameWithAnEventPerEdge) {
    const std::vector<std::string> frames = heard_both_ways(GetParam(), false);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames, heard_both_ways(GetParam(), true));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostAndUart,
    ::testing::Values(LineCase{"equal_113636", 11, {20e6 / 176, 0}, true},
                      LineCase{"equal_9615", 130, {20e6 / 2080, 0}, true},
                      // The firmware's rate for a 115200 Bd host: SBR 11 at 20 MHz, 1.4 % slow.
                      LineCase{"firmware_113636_host_115200", 11, {115200, 0}, true},
                      LineCase{"host_clock_2_percent_fast", 11, {20e6 / 176, 2}, true},
                      LineCase{"host_10_percent_fast", 11, {20e6 / 176, 10}, false},
                      LineCase{"host_10_percent_slow", 11, {20e6 / 176, -10}, false},
                      // Each receiver done with a frame in the middle of the other side's.
                      LineCase{"host_twice_as_fast", 11, {2 * 20e6 / 176, 0}, false},
                      LineCase{"host_half_as_fast", 11, {20e6 / 176 / 2, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The terminal's own transmitter ----

// The expected level changes of 8N1 bytes: byte j of a send starts j gaps and 10 j bit times
// after the send began, edge k of it at that start + round(k x bit time).
void expect_bytes(std::vector<std::pair<Picos, bool>>& out, Picos step_start, double bit_ps,
                  Picos gap, const std::string& bytes) {
    bool level = out.empty() ? true : out.back().second;
    for (std::size_t j = 0; j < bytes.size(); ++j) {
        const auto byte = static_cast<std::uint8_t>(bytes[j]);
        for (unsigned k = 0; k < 10; ++k) {
            const bool bit = k == 0 ? false : k == 9 ? true : ((byte >> (k - 1)) & 1);
            if (bit == level)
                continue;
            level = bit;
            out.emplace_back(step_start + j * gap + std::llround((j * 10 + k) * bit_ps), bit);
        }
    }
}

// A byte costs the scheduler a few events whatever its bits: the sending side hands the line
// its whole frame at once (an event at its start, which a write of D makes for the UART, and
// one at its end), the receiving side takes one (its samples follow from the line's edges). A
// watcher that needs each edge at its time makes every change of the line an event of its own,
// as a transmitter that changes the line bit by bit would have it; the bytes are the same.
struct ByteEventsCase {
    const char* name;
    std::uint8_t value;
    unsigned changes;  // changes of the line in its frame, the start bit's included
};

class ByteEvents : public ::testing::TestWithParam<ByteEventsCase> {};

TEST_P(ByteEvents, AFrameAtOnceOrOnePerLineChange) {
    const ByteEventsCase& c = GetParam();
    for (const bool each_edge : {false, true}) {
        SCOPED_TRACE(each_edge ? "a watcher needs each edge" : "frames at once");
        UartRig rig;
        HostTerminal host(rig.scheduler, rig.rx, rig.tx, {115200, 0});
        rig.set_up(11);
        std::optional<LineRecorder> to_uart, to_host;
        if (each_edge) {
            to_uart.emplace(rig.rx);
            to_host.emplace(rig.tx);
        }

        const std::uint64_t before = rig.scheduler.events_fired();
        host.send(std::vector<std::uint8_t>{c.value});
        rig.run_until(ms(1));
        ASSERT_EQ(rig.uart.status1() & uart_bits::kS1Rdrf, uart_bits::kS1Rdrf);
        EXPECT_EQ(rig.rd(uart_reg::kD), c.value);
        // The host's frame (or its changes) and the end of its send; the UART's frame and its
        // IDLE.
        EXPECT_EQ(rig.scheduler.events_fired() - before, (each_edge ? c.changes : 1) + 1 + 2);

        const std::uint64_t middle = rig.scheduler.events_fired();
        rig.send(c.value);
        rig.run_until(ms(2));
        ASSERT_EQ(host.received().size(), 1u);
        EXPECT_EQ(host.received()[0].value, c.value);
        // The UART's changes after the start bit (which the write of D makes) and the end of its
        // frame; the host's frame.
        EXPECT_EQ(rig.scheduler.events_fired() - middle, (each_edge ? c.changes - 1 : 0) + 1 + 1);
        if (each_edge) {
            EXPECT_EQ(to_uart->edges.size(), c.changes);
            EXPECT_EQ(to_host->edges.size(), c.changes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Values, ByteEvents,
                         ::testing::Values(ByteEventsCase{"x", 0x78, 4},
                                           ByteEventsCase{"U", 0x55, 10},
                                           ByteEventsCase{"AllOnes", 0xFF, 2},
                                           ByteEventsCase{"Zero", 0x00, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostTerminalSend, EdgesAtExactTimesInQueuedOrder) {
    Scheduler scheduler;
    Signal to_board{"RX", true}, from_board{"TX", true};
    HostTerminal host(scheduler, to_board, from_board, {115200, 0});
    LineRecorder line(to_board);
    const double bit = 1e12 / 115200;
    EXPECT_DOUBLE_EQ(host.bit_time_ps(), bit);

    const Picos t0 = us(7);
    run_until(scheduler, t0);
    const std::string long_text(200, 'U');
    host.send("AB", us(3));
    host.wait(ms(1));
    host.send(long_text);
    EXPECT_TRUE(host.busy());
    run_until(scheduler, ms(100));
    EXPECT_FALSE(host.busy());

    std::vector<std::pair<Picos, bool>> expected;
    expect_bytes(expected, t0, bit, us(3), "AB");
    const Picos second = t0 + us(3) + std::llround(20 * bit) + ms(1);
    expect_bytes(expected, second, bit, 0, long_text);
    EXPECT_EQ(line.edges, expected);
    // Two hundred bytes later the last edge is still where the formula puts it: no drift.
    EXPECT_EQ(line.edges.back().first, second + std::llround(1999 * bit));
}

// The gap lies between every two bytes the host sends, also between the last byte of a send
// and the first of the send that follows it; a source's bytes are sent as it gives them, the
// same edges as the same bytes given whole.
TEST(HostTerminalSend, GapBetweenConsecutiveSendsAndStreamedBytes) {
    class Bytes final : public HostByteSource {
      public:
        explicit Bytes(std::string text) : text_(std::move(text)) {}
        std::optional<std::uint8_t> next() override {
            if (at_ == text_.size())
                return std::nullopt;
            return static_cast<std::uint8_t>(text_[at_++]);
        }

      private:
        std::string text_;
        std::size_t at_ = 0;
    };
    const Picos t0 = us(7), gap = us(5);
    const std::string text("stream\x00\xff", 8);
    std::vector<std::vector<std::pair<Picos, bool>>> lines;
    for (const bool streamed : {false, true}) {
        Scheduler scheduler;
        Signal to_board{"RX", true}, from_board{"TX", true};
        HostTerminal host(scheduler, to_board, from_board, {115200, 0});
        LineRecorder line(to_board);
        run_until(scheduler, t0);
        host.send("AB", gap);
        if (streamed)
            host.send(std::make_shared<Bytes>(text), gap);
        else
            host.send(text, gap);
        host.send(std::make_shared<Bytes>(""), gap);  // nothing to send: ends at once
        host.send("C", gap);
        run_until(scheduler, ms(10));
        EXPECT_FALSE(host.busy());
        lines.push_back(line.edges);
    }
    EXPECT_EQ(lines[0], lines[1]);
    std::vector<std::pair<Picos, bool>> expected;
    const double bit = 1e12 / 115200;
    expect_bytes(expected, t0, bit, gap, "AB");
    const Picos second = t0 + gap + std::llround(20 * bit) + gap;
    expect_bytes(expected, second, bit, gap, text);
    // The empty stream takes no time; "C" follows one gap after the stream's last byte.
    const Picos third = second + 7 * gap + std::llround(80 * bit) + gap;
    expect_bytes(expected, third, bit, 0, "C");
    EXPECT_EQ(lines[0], expected);
}

// A client's bytes come send after send while the ones before are still going out (10 bytes
// every 0.8 ms, the line carrying 9.2 in that time): the line is the same as one send of them
// all (each send's edges rounded from its own start: within a picosecond a send), the queue
// counts what has not gone out yet, and the steps done are not kept.
TEST(HostTerminalSend, SendsQueuedWhileSendingKeepNoRecordOfWhatWentOut) {
    const Picos t0 = us(7);
    const std::string ten = "abcdefghij";
    std::vector<std::vector<std::pair<Picos, bool>>> lines;
    for (const bool at_once : {true, false}) {
        Scheduler scheduler;
        Signal to_board{"RX", true}, from_board{"TX", true};
        HostTerminal host(scheduler, to_board, from_board, {115200, 0});
        LineRecorder line(to_board);
        run_until(scheduler, t0);
        std::size_t most_steps = 0;
        if (at_once) {
            std::string all;
            for (int k = 0; k < 100; ++k)
                all += ten;
            host.send(all);
            EXPECT_EQ(host.queued_bytes(), 1000u);
        } else {
            for (int k = 0; k < 100; ++k) {
                run_until(scheduler, t0 + k * us(800));
                host.send(ten);
                EXPECT_GT(host.queued_bytes(), 0u);
                EXPECT_LE(host.queued_bytes(), 10u * (k + 1));
                most_steps = std::max(
                    most_steps, std::any_cast<HostTerminalState>(host.save_state()).steps.size());
            }
            EXPECT_LT(most_steps, 15u);
        }
        run_until(scheduler, ms(200));
        EXPECT_FALSE(host.busy());
        EXPECT_EQ(host.queued_bytes(), 0u);
        lines.push_back(line.edges);
    }
    ASSERT_EQ(lines[0].size(), lines[1].size());
    for (std::size_t k = 0; k < lines[0].size(); ++k) {
        EXPECT_EQ(lines[0][k].second, lines[1][k].second) << k;
        const Picos a = lines[0][k].first, b = lines[1][k].first;
        EXPECT_LE(a > b ? a - b : b - a, 100u) << k;
    }
}

// A gap or a wait that would end beyond the clock's range ends never: the byte after it is
// not sent.
TEST(HostTerminalSend, GapsAndWaitsPastTheClocksRangeNeverEnd) {
    const Picos t0 = us(7), endless = kNever - us(1);
    for (const bool gap : {true, false}) {
        Scheduler scheduler;
        Signal to_board{"RX", true}, from_board{"TX", true};
        HostTerminal host(scheduler, to_board, from_board, {115200, 0});
        LineRecorder line(to_board);
        run_until(scheduler, t0);
        if (gap) {
            host.send("AB", endless);
        } else {
            host.send("A");
            host.wait(endless);
            host.send("B");
        }
        run_until(scheduler, ms(10));
        std::vector<std::pair<Picos, bool>> expected;
        expect_bytes(expected, t0, host.bit_time_ps(), 0, "A");
        EXPECT_EQ(line.edges, expected) << (gap ? "gap" : "wait");
        EXPECT_TRUE(host.busy());
    }
}

TEST(HostTerminalSend, ASendQueuedWhenIdleStartsAtOnce) {
    Scheduler scheduler;
    Signal to_board{"RX", true}, from_board{"TX", true};
    HostTerminal host(scheduler, to_board, from_board, {9600, 0});
    LineRecorder line(to_board);
    host.send("0");
    run_until(scheduler, ms(2));
    host.send("0");
    run_until(scheduler, ms(10));
    ASSERT_EQ(line.edges.size(), 8u);  // 0x30: start+d0..d3 low, d4 d5 high, d6 d7 low, stop
    EXPECT_EQ(line.edges[0].first, 0u);
    EXPECT_EQ(line.edges[4].first, ms(2));
}

TEST(HostTerminalSend, RateWithErrorAndInvalidRates) {
    Scheduler scheduler;
    Signal a{"A", true}, b{"B", true};
    HostTerminal host(scheduler, a, b, {100000, -1.5});
    EXPECT_DOUBLE_EQ(host.rate().actual_baud(), 98500);
    EXPECT_DOUBLE_EQ(host.bit_time_ps(), 1e12 / 98500);
    for (HostLineRate bad : {HostLineRate{0, 0}, HostLineRate{-9600, 0}, HostLineRate{9600, -100},
                             HostLineRate{0.5, 0}, HostLineRate{2e10, 0},
                             HostLineRate{std::numeric_limits<double>::quiet_NaN(), 0},
                             HostLineRate{std::numeric_limits<double>::infinity(), 0}}) {
        EXPECT_THROW(HostTerminal(scheduler, a, b, bad), std::invalid_argument) << bad.baud;
    }
}

// A terminal whose speed is changed: what was queued before goes out at the old rate, the
// send queued after at the new one, from the old send's end.
TEST(HostTerminalSend, ARateChangeAppliesFromTheNextSend) {
    Scheduler scheduler;
    Signal to_board{"RX", true}, from_board{"TX", true};
    HostTerminal host(scheduler, to_board, from_board, {38400, 0});
    LineRecorder line(to_board);
    host.send("A");
    host.set_rate({9600, 0});
    host.send("B");
    EXPECT_DOUBLE_EQ(host.bit_time_ps(), 1e12 / 9600);
    run_until(scheduler, ms(10));

    std::vector<std::pair<Picos, bool>> expected;
    expect_bytes(expected, 0, 1e12 / 38400, 0, "A");
    expect_bytes(expected, std::llround(10 * 1e12 / 38400), 1e12 / 9600, 0, "B");
    EXPECT_EQ(line.edges, expected);
    EXPECT_THROW(host.set_rate({0, 0}), std::invalid_argument);
    EXPECT_DOUBLE_EQ(host.rate().baud, 9600) << "a refused rate leaves the rate as it was";
}

// ---- The terminal's receiver ----

// A frame that began before a change of speed is decoded at the old rate; frames that begin
// after it at the new one, and one still sent at the old rate then comes out wrong.
TEST(HostTerminalReceive, ARateChangeAppliesFromTheNextFrame) {
    Scheduler scheduler;
    Signal to_board{"RX", true}, from_board{"TX", true};
    HostTerminal host(scheduler, to_board, from_board, {38400, 0});
    WaveformPlayer board(scheduler, from_board);
    std::vector<std::pair<Picos, bool>> steps = frame_steps(us(10), 1e12 / 38400, 'A');
    for (auto s : frame_steps(ms(2), 1e12 / 9600, 'B'))
        steps.push_back(s);
    for (auto s : frame_steps(ms(4), 1e12 / 38400, 'C'))
        steps.push_back(s);
    board.play(steps);
    run_until(scheduler, us(100));  // within A's frame
    host.set_rate({9600, 0});
    run_until(scheduler, ms(10));

    ASSERT_EQ(host.received().size(), 3u);
    EXPECT_EQ(host.received_bytes().substr(0, 2), "AB");
    EXPECT_EQ(host.framing_errors(), 0u);
    EXPECT_NE(host.received()[2].value, 'C');
}

// Where each receiver takes a bit's three samples, in bit times from the frame's falling edge:
// the ideal one all three in the middle; the 16x one at RT8, RT9 and RT10 of a clock whose RT1
// is one tick after the edge.
double sample_position(HostReceiver receiver, unsigned bit, unsigned sample) {
    if (receiver == HostReceiver::Ideal)
        return bit + 0.5;
    return (16.0 * bit + 8 + sample) / 16;
}

TEST(HostTerminalReceive, FramingErrorsGlitchesAndTimes) {
    for (const HostReceiver receiver : {HostReceiver::X16, HostReceiver::Ideal}) {
        SCOPED_TRACE(std::string(to_string(receiver)));
        Scheduler scheduler;
        Signal to_board{"RX", true}, from_board{"TX", true};
        HostTerminal host(scheduler, to_board, from_board, {115200, 0});
        host.set_receiver(receiver);
        WaveformPlayer board(scheduler, from_board);
        const double bit = 1e12 / 115200;

        std::vector<std::pair<Picos, bool>> steps = frame_steps(us(10), bit, 0x41, 8, false);
        steps.emplace_back(us(200), false);  // a glitch shorter than half a bit
        steps.emplace_back(us(202), true);
        for (auto s : frame_steps(us(300), bit, 0x7A))
            steps.push_back(s);
        board.play(steps);
        run_until(scheduler, ms(1));

        ASSERT_EQ(host.received().size(), 2u);
        const HostReceivedByte& first = host.received()[0];
        EXPECT_EQ(first.value, 0x41);
        EXPECT_TRUE(first.framing_error) << "reported, with the low stop bit flagged";
        EXPECT_EQ(first.start, us(10));
        const HostReceivedByte& second = host.received()[1];
        EXPECT_EQ(second.value, 0x7A);
        EXPECT_FALSE(second.framing_error);
        EXPECT_FALSE(second.noise);
        EXPECT_EQ(second.start, us(300));
        // The byte is there at the stop bit's last sample.
        EXPECT_EQ(second.received, us(300) + std::llround(sample_position(receiver, 9, 2) * bit));
        EXPECT_EQ(host.received_bytes(), "\x41\x7A");
        EXPECT_EQ(host.framing_errors(), 1u);
    }
}

// What a receiver makes of a steady stream of frames from a transmitter `error_percent` fast
// (below 0: slow), as its sampling points say: a frame is right when the majority of each
// bit's samples, the middle one, falls inside the bit, and the receiver has ended the frame
// before the next one's start bit falls (an edge inside a frame starts nothing); its samples
// disagree when one of them falls outside its bit. The frames are 0x55, whose every bit
// differs from the bits beside it (the next start bit included), so that a sample outside its
// bit always reads wrong.
struct StreamPrediction {
    bool ok = true;
    bool noise = false;
};

StreamPrediction predicted(HostReceiver receiver, double error_percent) {
    const double ratio = 1 + error_percent / 100;  // the transmitter's bits in one of the host's
    StreamPrediction p;
    for (unsigned bit = 0; bit < 10; ++bit) {
        for (unsigned k = 0; k < 3; ++k) {
            const double at = sample_position(receiver, bit, k) * ratio;
            const bool inside = at >= bit && at < bit + 1;
            p.noise |= !inside;
            if (k == 1)
                p.ok &= inside;
        }
    }
    p.ok &= sample_position(receiver, 9, 2) * ratio < 10;
    return p;
}

TEST(HostTerminalReceive, EachReceiversLimitsAreWhereItsSamplesPutThem) {
    constexpr unsigned kFrames = 12;
    const double errors[] = {-6.0, -5.6, -4.4, -1.0, 0.0, 2.0, 3.85, 3.95, 4.4, 5.2, 5.3};
    for (const HostReceiver receiver : {HostReceiver::X16, HostReceiver::Ideal}) {
        unsigned oks = 0;
        for (const double error : errors) {
            SCOPED_TRACE(
                fmt::format("{} receiver, transmitter {:+} %", to_string(receiver), error));
            Scheduler scheduler;
            Signal to_board{"RX", true}, from_board{"TX", true};
            HostTerminal host(scheduler, to_board, from_board, {115200, 0});
            host.set_receiver(receiver);
            WaveformPlayer board(scheduler, from_board);
            const double bit = 1e12 / 115200 / (1 + error / 100);
            std::vector<std::pair<Picos, bool>> steps;
            for (unsigned j = 0; j < kFrames; ++j) {
                for (auto s : frame_steps(us(10) + std::llround(10 * j * bit), bit, 0x55)) {
                    if (!steps.empty() && steps.back().first >= s.first)
                        steps.pop_back();  // the stop bit's end is the next start bit
                    steps.push_back(s);
                }
            }
            board.play(steps);
            run_until(scheduler, ms(5));

            const std::vector<HostReceivedByte>& got = host.received();
            const bool ok =
                got.size() == kFrames && std::all_of(got.begin(), got.end(), [](auto& b) {
                    return b.value == 0x55 && !b.framing_error;
                });
            const StreamPrediction p = predicted(receiver, error);
            EXPECT_EQ(ok, p.ok) << host.received_bytes().size() << " bytes";
            if (ok && p.ok) {
                ++oks;
                for (const HostReceivedByte& b : got)
                    EXPECT_EQ(b.noise, p.noise);
            }
        }
        EXPECT_GT(oks, 0u);
        EXPECT_LT(oks, std::size(errors)) << "the table reaches past the limits on both sides";
    }
}

TEST(HostTerminalReceive, BreakIsOneByteUntilTheLineRises) {
    Scheduler scheduler;
    Signal to_board{"RX", true}, from_board{"TX", true};
    HostTerminal host(scheduler, to_board, from_board, {115200, 0});
    WaveformPlayer board(scheduler, from_board);
    board.play({{us(10), false}, {us(900), true}});
    run_until(scheduler, ms(1));
    ASSERT_EQ(host.received().size(), 1u);
    EXPECT_EQ(host.received()[0].value, 0x00);
    EXPECT_TRUE(host.received()[0].framing_error);
}

}  // namespace
}  // namespace vboard::test
