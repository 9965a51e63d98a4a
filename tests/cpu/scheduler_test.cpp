/*
 * Checks the scheduler's firing order, cancelling, snapshots and timer lifetime against exact
 * lists of timer number and due time. Timers owns a scheduler and n timers whose callbacks append
 * to one shared list. A test schedules or cancels, moves time on with run_until and compares that
 * list, which only grows until the test clears it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/scheduler.h"

namespace vboard::test {
namespace {

// Timers 0..n-1 that note their number and due time as they fire.
struct Timers {
    struct Firing {
        unsigned timer;
        Picos due;
        bool operator==(const Firing&) const = default;
    };

    // Declared before t, so the timers are destroyed first, while the scheduler they were built on
    // still exists.
    Scheduler s;
    std::vector<Firing> fired;
    std::vector<std::unique_ptr<Timer>> t;

    explicit Timers(unsigned n) {
        for (unsigned k = 0; k < n; ++k)
            t.push_back(std::make_unique<Timer>(s, [this, k](Picos due) {
                fired.push_back({k, due});
            }));
    }
    void run_until(Picos at) {
        s.advance_to(at);
        s.run_due();
    }
};

TEST(Scheduler, FiresByDueTimeThenSchedulingOrderAndCountsWhatFired) {
    Timers x(5);
    x.t[0]->schedule(30);
    x.t[1]->schedule(10);
    x.t[2]->schedule(30);
    x.t[3]->schedule(20);
    x.t[4]->schedule(10);
    x.t[3]->schedule(40);  // moved: one slot per timer
    x.t[4]->cancel();
    EXPECT_TRUE(x.t[3]->scheduled());
    EXPECT_FALSE(x.t[4]->scheduled());
    x.run_until(30);
    // The bound is inclusive: 0 and 2, tied at 30, both fire, in the order they were scheduled.
    // Timer 3 has left its slot at 20 for 40.
    EXPECT_EQ(x.fired, (std::vector<Timers::Firing>{{1, 10}, {0, 30}, {2, 30}}));
    EXPECT_FALSE(x.t[0]->scheduled());
    EXPECT_EQ(x.s.next_due(), 40u);
    EXPECT_EQ(x.s.events_fired(), 3u);
}

// Many timers moved, cancelled and rescheduled at colliding times, against a plain list kept
// in (due, order of scheduling): the heap gives the same order.
TEST(Scheduler, HeapOrderEqualsSortedOrderUnderMovesAndCancels) {
    constexpr unsigned kTimers = 40;
    Timers x(kTimers);
    struct Pending {
        Picos due;
        unsigned seq;
        unsigned timer;
    };
    std::vector<Pending> model;
    unsigned seq = 0;
    std::uint32_t rng = 12345;
    auto next = [&] { return rng = rng * 1103515245u + 12345u, (rng >> 8) & 0xFFFF; };
    for (unsigned round = 0; round < 2000; ++round) {
        const unsigned k = next() % kTimers;
        // Cancelling and rescheduling both end k's earlier entry; a rescheduled timer gets a new
        // seq and so goes behind others already due at the same time.
        std::erase_if(model, [&](const Pending& p) { return p.timer == k; });
        if (next() % 4 == 0) {
            x.t[k]->cancel();
        } else {
            const Picos due = x.s.now() + next() % 16;  // many ties
            x.t[k]->schedule(due);
            model.push_back({due, seq++, k});
        }
        // Time moves only in every seventh round, so changes pile up in between. A step of 0 is
        // possible and still fires what is due now.
        if (round % 7 == 0) {
            const Picos to = x.s.now() + next() % 8;
            std::vector<Pending> due;
            std::stable_sort(model.begin(), model.end(), [](const Pending& a, const Pending& b) {
                return a.due < b.due || (a.due == b.due && a.seq < b.seq);
            });
            std::vector<Timers::Firing> expected;
            while (!model.empty() && model.front().due <= to) {
                expected.push_back({model.front().timer, model.front().due});
                model.erase(model.begin());
            }
            x.fired.clear();
            x.run_until(to);
            ASSERT_EQ(x.fired, expected) << "round " << round;
        }
    }
}

TEST(Scheduler, SnapshotHoldsPendingTimersAndTheirOrder) {
    Timers x(3);
    x.t[0]->schedule(50);
    x.t[1]->schedule(20);
    const std::any saved = x.s.save_state();
    x.t[1]->cancel();
    x.t[2]->schedule(10);
    x.run_until(100);
    x.s.restore_state(saved);
    EXPECT_TRUE(x.t[1]->scheduled());
    EXPECT_FALSE(x.t[2]->scheduled());
    // The list is not part of the saved state: it still holds timers 2 and 0 from the run before
    // the restore.
    x.fired.clear();
    x.run_until(100);
    EXPECT_EQ(x.fired, (std::vector<Timers::Firing>{{1, 20}, {0, 50}}));
}

TEST(Scheduler, ATimerThatIsGoneNoLongerFires) {
    Timers x(2);
    x.t[0]->schedule(10);
    x.t[1]->schedule(20);
    x.t[0].reset();
    x.run_until(30);
    EXPECT_EQ(x.fired, (std::vector<Timers::Firing>{{1, 20}}));
}

}  // namespace
}  // namespace vboard::test
