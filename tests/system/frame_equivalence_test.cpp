// The firmware's scenarios run twice on boards of their own: as users run them, where each
// transmitter hands its line a whole frame at once and the edges reach the line's watchers when
// time has caught up with them, and with a watcher on every line that needs each edge at its
// time, so that every edge is an event of its own. The firmware must observe exactly the same,
// and the lines must carry the same edges at the same times.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "system/firmware_observation.h"

namespace vboard::test {
namespace {

using Edges = std::vector<std::pair<Picos, bool>>;

// Every change of a line with its time; it takes them late, or needs each one at its time.
class EdgeLog final : public SignalWatcher {
  public:
    EdgeLog(Signal& line, bool each_edge) : each_edge_(each_edge) { line.watch(*this); }
    void on_signal(const Signal&, bool level, Picos at) override { edges.emplace_back(at, level); }
    bool needs_each_edge(const Signal&) const override { return each_edge_; }
    Edges edges;

  private:
    bool each_edge_;
};

struct LinesRun {
    Observed observed;
    std::vector<Edges> lines;
    std::uint64_t events = 0;
};

// Which lines between the host and UART2 are logged.
enum class Logged {
    // Both ways, through the pins.
    EveryLine,
    // Only the UART's receive line and the host's: the lines between keep their one watcher
    // each (the mux's routes, the line's faults), which take a frame's edges due together at
    // once.
    Ends,
};

LinesRun run_lines(const Scenario& s, bool each_edge, Logged logged = Logged::EveryLine) {
    Board board(host_rate(s));
    std::vector<Signal*> lines{&board.uart_rx(2), &board.board_to_host()};
    if (logged == Logged::EveryLine)
        lines = {&board.host_to_board(), &board.pin(Port::D, 6), &board.uart_rx(2),
                 &board.pin(Port::D, 7), &board.board_to_host()};
    std::vector<std::unique_ptr<EdgeLog>> logs;
    for (Signal* line : lines)
        logs.push_back(std::make_unique<EdgeLog>(*line, each_edge));
    LinesRun r{run_scenario(board, s), {}, board.machine().scheduler().events_fired()};
    for (const auto& log : logs)
        r.lines.push_back(log->edges);
    return r;
}

class FrameEquivalence : public ::testing::TestWithParam<Scenario> {};

TEST_P(FrameEquivalence, FirmwareObservesTheSameAsWithAnEventPerEdge) {
    const LinesRun frames = run_lines(GetParam(), false);
    const LinesRun edges = run_lines(GetParam(), true);
    ASSERT_FALSE(edges.observed.log.empty());
    expect_same(frames.observed, edges.observed);
    ASSERT_EQ(frames.lines.size(), edges.lines.size());
    for (std::size_t i = 0; i < edges.lines.size(); ++i) {
        EXPECT_FALSE(edges.lines[i].empty()) << "line " << i;
        EXPECT_EQ(frames.lines[i], edges.lines[i]) << "line " << i;
    }
    // The frames went onto the lines whole: fewer events.
    EXPECT_LT(frames.events, edges.events);
    if (GetParam().skips_periods) {
        EXPECT_GT(frames.observed.period_jumps, 0u);
        EXPECT_GT(edges.observed.period_jumps, 0u);
    }
}

TEST_P(FrameEquivalence, FramesPassWholeThroughLinesOfOneWatcher) {
    const LinesRun frames = run_lines(GetParam(), false, Logged::Ends);
    const LinesRun edges = run_lines(GetParam(), true, Logged::Ends);
    expect_same(frames.observed, edges.observed);
    EXPECT_EQ(frames.lines, edges.lines);
    EXPECT_LT(frames.events, edges.events);
}

constexpr Picos kUs = kPicosPerMicro;

INSTANTIATE_TEST_SUITE_P(
    Firmware, FrameEquivalence,
    ::testing::Values(
        // Detection, then an echo of text with gaps and of text back to back.
        Scenario{"Echo115200",
                 115200,
                 {{10 * kMs, "0"}, {20 * kMs, "hello, board\r\n", 30 * kUs}, {0, "0123456789"}},
                 200 * kMs},
        // A host 2.5 % fast.
        Scenario{"Echo9600Fast",
                 9600,
                 {{10 * kMs, "p"}, {30 * kMs, "at 9600"}},
                 200 * kMs,
                 0,
                 false,
                 {},
                 {},
                 2.5},
        // The host sends while the firmware starts: its PWT and UART start during frames.
        Scenario{"SendsFromReset", 115200, {{0, "000000000000"}, {20 * kMs, "ok"}}, 200 * kMs},
        // A glitch inside a frame, a break over several, a glitch shorter than a sample.
        Scenario{"GlitchesAndABreak",
                 115200,
                 {{10 * kMs, "0"}, {5 * kMs, "abcdefghijklmnopqrstuvwxyz0123456789"}},
                 200 * kMs,
                 0,
                 false,
                 {{15 * kMs + 200 * kUs + 3 * kUs, 2 * kUs},
                  {15 * kMs + 900 * kUs, 250 * kUs},
                  {16 * kMs + 500 * kUs, 40'000}}},
        // Bit errors on the line from the host.
        Scenario{"Noise",
                 115200,
                 {{10 * kMs, "0"}, {5 * kMs, "the quick brown fox jumps over the lazy dog"}},
                 200 * kMs,
                 0,
                 false,
                 {},
                 {2e-3, 5}},
        // Detection and an echo after periods of the idle line, in runs that end inside
        // periods and frames.
        Scenario{"CharacterAfterIdleSlices",
                 115200,
                 {{300 * kMs + 3'456'789, "0"}, {20 * kMs, "ok, frames"}},
                 400 * kMs,
                 97 * kMs + 12'345,
                 true}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace vboard::test
