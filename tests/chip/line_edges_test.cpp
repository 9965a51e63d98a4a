// Edges handed to a line together (Signal::set_edges, Pins::drive) against the same edges set
// one at a time: the watchers see the same changes in the same order, and the lines end the
// same; a line's only watcher takes them in one call.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chip/pins.h"
#include "chip/signal.h"
#include "core/scheduler.h"

namespace vboard::test {
namespace {

struct Seen {
    int watcher;
    Picos at;
    bool level;
    bool operator==(const Seen&) const = default;
};

class Watcher final : public SignalWatcher {
  public:
    Watcher(Signal& line, int id, std::vector<Seen>& seen) : id_(id), seen_(seen) {
        line.watch(*this);
    }
    void on_signal(const Signal&, bool level, Picos at) override {
        seen_.push_back({id_, at, level});
    }
    void on_edges(const Signal& line, std::span<const LineEdge> edges) override {
        ++batches;
        SignalWatcher::on_edges(line, edges);
    }
    int batches = 0;

  private:
    int id_;
    std::vector<Seen>& seen_;
};

struct EdgesCase {
    const char* name;
    int watchers;
    std::vector<LineEdge> edges;  // onto a line that is high
    int batches;                  // of the first watcher, handed together
};

void PrintTo(const EdgesCase& c, std::ostream* os) {
    *os << c.name;
}

class SetEdges : public ::testing::TestWithParam<EdgesCase> {};

TEST_P(SetEdges, AsEachInTurn) {
    const EdgesCase& c = GetParam();
    Signal together("together", true), in_turn("in turn", true);
    std::vector<Seen> seen_together, seen_in_turn;
    std::vector<std::unique_ptr<Watcher>> watchers;  // of `together`
    std::vector<std::unique_ptr<Watcher>> others;    // of `in_turn`
    for (int k = 0; k < c.watchers; ++k) {
        watchers.push_back(std::make_unique<Watcher>(together, k, seen_together));
        others.push_back(std::make_unique<Watcher>(in_turn, k, seen_in_turn));
    }
    together.set_edges(c.edges);
    for (const LineEdge& e : c.edges)
        in_turn.set(e.level, e.at);
    EXPECT_EQ(seen_together, seen_in_turn);
    EXPECT_EQ(together.level(), in_turn.level());
    EXPECT_EQ(together.last_change(), in_turn.last_change());
    EXPECT_EQ(watchers[0]->batches, c.batches);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetEdges,
    ::testing::Values(
        EdgesCase{"one_watcher_a_frame", 1, {{10, false}, {20, true}, {30, false}, {40, true}}, 1},
        // A level that repeats, or the line's own level first: each change, as set() has it.
        EdgesCase{"one_watcher_a_repeated_level", 1, {{10, false}, {20, false}, {30, true}}, 0},
        EdgesCase{"one_watcher_no_change_first", 1, {{10, true}, {20, false}}, 0},
        // Several watchers: each edge to all of them before the next edge.
        EdgesCase{"two_watchers", 2, {{10, false}, {20, true}, {30, false}}, 0},
        EdgesCase{"nothing", 1, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A pin follows the edges of the driver it resolves from, all together; where a driver ahead
// of that one holds the pin, the pin stays, and the driver's last level is what the pin takes
// when the one ahead lets go.
TEST(PinsDrive, FollowsTheLeadingDriverOnly) {
    Scheduler scheduler;
    Pins pins(scheduler);
    const std::vector<LineEdge> frame{{10, false}, {20, true}, {30, false}, {40, true}};

    const unsigned led = Pins::index(Port::D, 7);
    std::vector<Seen> seen_led;
    Watcher watcher_led(pins.pin(led), 0, seen_led);
    pins.set_pullup(led, true, 0);
    pins.drive(led, &PinDrive::function, frame);
    EXPECT_EQ(seen_led,
              (std::vector<Seen>{
                  {0, 0, true}, {0, 10, false}, {0, 20, true}, {0, 30, false}, {0, 40, true}}));
    EXPECT_EQ(watcher_led.batches, 1);
    EXPECT_EQ(pins.pin(led).last_change(), 40u);

    const unsigned held = Pins::index(Port::D, 6);
    std::vector<Seen> seen_held;
    Watcher watcher_held(pins.pin(held), 0, seen_held);
    pins.drive_gpio(held, false, 0);
    pins.drive(held, &PinDrive::external, std::span(frame).first(2));  // ends high
    EXPECT_TRUE(seen_held.empty());
    pins.drive_gpio(held, std::nullopt, 35);
    EXPECT_EQ(seen_held, (std::vector<Seen>{{0, 35, true}}));
    EXPECT_EQ(watcher_held.batches, 0);
}

}  // namespace
}  // namespace vboard::test
