#include <gtest/gtest.h>

#include <vector>

#include "core/scheduler.h"

namespace vboard::test {
namespace {

// Notes the tag of each of its events as it fires.
class Recorder : public EventTarget {
  public:
    void on_event(std::uint32_t tag, Picos) override { fired.push_back(tag); }
    std::vector<std::uint32_t> fired;
};

TEST(Scheduler, FiresByDueTimeThenSchedulingOrderAndCountsWhatFired) {
    Scheduler s;
    Recorder r;
    s.schedule(30, r, 0);
    s.schedule(10, r, 1);
    s.schedule(30, r, 2);
    s.schedule(20, r, 3);
    s.schedule(10, r, 4);
    s.schedule(40, r, 3);  // replaces the pending event of tag 3
    s.cancel(r, 4);
    s.advance_to(30);
    EXPECT_EQ(s.run_due(), 3u);
    EXPECT_EQ(r.fired, (std::vector<std::uint32_t>{1, 0, 2}));
    EXPECT_EQ(s.next_due(), 40u);
    EXPECT_EQ(s.events_fired(), 3u);
}

}  // namespace
}  // namespace vboard::test
