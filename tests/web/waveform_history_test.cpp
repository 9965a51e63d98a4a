// The logic view's history: what it shows is what the lines did, whether the board ran every
// period of the heartbeat or jumped over them, at every resolution; a column with several
// changes is one busy stretch; a restore forgets what came after the snapshot.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "board/board.h"
#include "firmware/firmware_board.h"
#include "web/waveform_history.h"

namespace vboard::test {
namespace {

using Point = WaveformHistory::Point;

struct Recorded {
    std::vector<std::vector<Point>> views;
    std::uint64_t period_jumps = 0;
};

// The heartbeat for 4.6 s: the views of the whole run, of a second, and of one frame.
Recorded heartbeat(bool fast_forward) {
    Board board;
    board.machine().set_fast_forward(fast_forward);
    board.load(firmware_image_path());
    WaveformHistory history(board.machine(),
                            std::array<Signal*, 3>{&board.host_to_board(), &board.board_to_host(),
                                                   &board.pin(Port::C, 0)});
    board.host().wait(10 * kPicosPerMilli);
    board.host().send("0");
    board.run_for(4600 * kPicosPerMilli);
    Recorded r;
    r.period_jumps = board.machine().fast_forward_stats().period_jumps;
    const Picos end = board.machine().now();
    struct Window {
        Picos from, to;
        unsigned columns;
    };
    for (const Window w :
         {Window{0, end, 1200}, Window{2 * kPicosPerSecond, 3 * kPicosPerSecond, 800},
          Window{3 * kPicosPerSecond, 3 * kPicosPerSecond + 100'000'000, 5000},
          Window{4 * kPicosPerSecond, end, 3}}) {
        for (std::size_t line = 0; line < history.lines(); ++line)
            r.views.push_back(history.view(line, w.from, w.to, w.columns));
    }
    return r;
}

TEST(WaveformHistory, ViewsAreTheSameWhenTheHeartbeatsPeriodsAreJumpedOver) {
    const Recorded fast = heartbeat(true);
    const Recorded slow = heartbeat(false);
    EXPECT_NE(fast.period_jumps, 0u) << "the history kept the board from jumping";
    ASSERT_EQ(fast.views.size(), slow.views.size());
    for (std::size_t k = 0; k < fast.views.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(fast.views[k].empty());
        EXPECT_EQ(fast.views[k], slow.views[k]);
    }
}

// A line of its own, changed at given times.
struct Rig {
    Machine machine;
    Signal line{"L", true};
    std::array<Signal*, 1> lines{&line};
    WaveformHistory history{machine, lines};
    void changes(std::initializer_list<Picos> times) {
        for (const Picos t : times)
            line.set(!line.level(), t);
    }
};

TEST(WaveformHistory, AColumnWithSeveralChangesIsBusyAndEndsAtItsLevel) {
    Rig rig;
    rig.changes({100, 150, 160, 170, 450, 900});
    struct Case {
        Picos from, to;
        unsigned columns;
        std::vector<Point> expected;
    };
    const Case cases[] = {
        // One change a column: each as it is.
        {0, 1000, 1000, {{0, 1}, {100, 0}, {150, 1}, {160, 0}, {170, 1}, {450, 0}, {900, 1}}},
        // Columns of 100 ps: 150, 160 and 170 share one, which ends high.
        {0, 1000, 10, {{0, 1}, {100, 2}, {200, 1}, {450, 0}, {900, 1}}},
        // From the middle: the level at the start counts what came before.
        {155, 500, 345, {{155, 1}, {160, 0}, {170, 1}, {450, 0}}},
        // One column: all of it busy.
        {0, 1000, 1, {{0, 1}, {0, 2}, {1000, 1}}},
        // After the last change.
        {950, 2000, 10, {{950, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to << " in " << c.columns);
        EXPECT_EQ(rig.history.view(0, c.from, c.to, c.columns), c.expected);
    }
}

TEST(WaveformHistory, ARestoreForgetsWhatCameAfter) {
    Rig rig;
    rig.changes({100, 200});
    const std::any saved = rig.history.save_state();
    rig.changes({300, 400});
    rig.history.restore_state(saved);
    rig.changes({500});
    EXPECT_EQ(rig.history.view(0, 0, 1000, 1000),
              (std::vector<Point>{{0, 1}, {100, 0}, {200, 1}, {500, 0}}));
    EXPECT_EQ(rig.history.first_low(0), (std::pair<Picos, Picos>{100, 200}));
}

}  // namespace
}  // namespace vboard::test
