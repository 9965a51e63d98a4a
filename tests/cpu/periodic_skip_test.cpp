// The jump over repeating periods (core/periodic_skip.h) on a program whose SysTick handler
// first counts its ticks in RAM, then leaves everything as it found it: the first periods all
// run, the later ones are jumped over, and the program observes the same as without the idle
// fast-forward: registers, RAM, time, cycles, instructions, its output and the access log
// record by record, also in runs that end inside a period.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "run_outcome.h"
#include "test_programs.h"

namespace vboard::test {
namespace {

struct Outcome : RunOutcome {
    std::string output;
    FastForwardStats stats;
    std::uint64_t events = 0;
};

// SysTick's 1000-cycle periods at 40 MHz; the program counts 200 of them first.
constexpr Picos kTick = 25 * kPicosPerMicro;
constexpr Picos kCounting = 200 * kTick;

class PeriodicTick {
  public:
    explicit PeriodicTick(bool fast_forward) {
        machine().set_fast_forward(fast_forward);
        machine().set_semihosting_sink([this](int, std::string_view bytes) { output_ += bytes; });
        board_.load(program_path("periodic_tick"));
    }
    Machine& machine() { return board_.machine(); }
    Outcome run_until(Picos t) {
        Outcome o{outcome_of(machine(), board_.run_until(t)), output_,
                  machine().fast_forward_stats(), machine().scheduler().events_fired()};
        return o;
    }

  private:
    Board board_;
    std::string output_;
};

void expect_same(const Outcome& jumped, const Outcome& stepped) {
    expect_same_outcome(jumped, stepped);
    EXPECT_EQ(jumped.output, stepped.output);
    EXPECT_EQ(jumped.events, stepped.events);
}

TEST(PeriodicSkip, SkipsOnlyPeriodsThatLeaveEverythingAsFound) {
    PeriodicTick fast(true), slow(false);
    // Counting: each period changes RAM.
    const Picos counting = kCounting - 10 * kTick;
    const Outcome counted = fast.run_until(counting);
    ASSERT_EQ(counted.result.reason, StopReason::TimeReached) << counted.result.message;
    EXPECT_EQ(counted.stats.period_jumps, 0u);
    EXPECT_TRUE(counted.output.empty());
    expect_same(counted, slow.run_until(counting));

    // Then waiting, with a handler that changes nothing, to a limit inside a period.
    const Picos waited = 40 * kCounting + 12'345;
    const Outcome jumped = fast.run_until(waited);
    const Outcome stepped = slow.run_until(waited);
    ASSERT_EQ(jumped.result.reason, StopReason::TimeReached) << jumped.result.message;
    EXPECT_EQ(jumped.output, "counted 000000c8\n");
    EXPECT_GT(jumped.stats.period_jumps, 0u);
    // Of about 7800 ticks of waiting, in periods of a tick or a few.
    EXPECT_GT(jumped.stats.skipped_periods, 2000u);
    EXPECT_EQ(stepped.stats.skipped_periods, 0u);
    expect_same(jumped, stepped);

    // Whatever a jump left goes on as the periods it skipped would have.
    const Picos later = waited + 7 * kCounting + 999;
    expect_same(fast.run_until(later), slow.run_until(later));
}

// A part of the snapshots that does not say whether it repeats.
struct Silent : StatefulAs<int> {};

TEST(PeriodicSkip, APartThatCannotSayStopsIt) {
    Silent silent;
    PeriodicTick fast(true);
    fast.machine().add_state(silent);
    const Outcome o = fast.run_until(10 * kCounting);
    ASSERT_EQ(o.result.reason, StopReason::TimeReached) << o.result.message;
    EXPECT_EQ(o.output, "counted 000000c8\n");
    EXPECT_GT(o.stats.jumps, 0u);
    EXPECT_EQ(o.stats.period_jumps, 0u);
}

}  // namespace
}  // namespace vboard::test
