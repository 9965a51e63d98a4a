// The access trace written as a run goes (the log drained after each slice, its marks counted
// from power-on) is the one written whole at the end, the jump over the heartbeat's repeating
// periods taken within the slices after the first drain too.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "board/board_fixture.h"
#include "cli/access_trace.h"

namespace vboard::test {
namespace {

struct TracedRun {
    Board board;
    std::ostringstream trace;

    TracedRun() {
        board.load(firmware_path());
        board.host().wait(ms(10));
        board.host().send("0");
    }
    void drain() {
        board.machine().access_log().drain([this](const AccessRecord& r) {
            trace << format_trace_line(r, board.machine()) << '\n';
        });
    }
};

TEST(AccessTrace, DrainedAsTheRunGoesIsTheTraceWrittenWhole) {
    constexpr Picos kRun = 40 * kPicosPerSecond, kSlice = 10 * kPicosPerSecond;
    TracedRun whole, drained;
    whole.board.run_for(kRun);
    write_access_trace(whole.trace, whole.board.machine());
    for (Picos t = 0; t < kRun; t += kSlice) {
        drained.board.run_until(t + kSlice);
        drained.drain();
        EXPECT_LE(drained.board.machine().access_log().records().size(), 1u);
    }
    write_access_trace(drained.trace, drained.board.machine());
    EXPECT_GT(drained.board.machine().fast_forward_stats().skipped_periods, 10u) << whole.board.machine().fast_forward_stats().skipped_periods;
    EXPECT_GT(whole.trace.str().size(), 100'000u);
    EXPECT_TRUE(whole.trace.str() == drained.trace.str());
}

}  // namespace
}  // namespace vboard::test
