#include <functional>
#include <utility>
#include <vector>

#include "assembler_fixture.h"

namespace vboard::test {
namespace {

// A part that sets an alarm a fixed time after every reset and notes when each
// alarm fires.
class Alarm : public Resettable {
  public:
    struct Firing {
        Picos due;
        Picos at;
    };

    explicit Alarm(Scheduler& s) : scheduler_(s) {}
    void reset() override { alarm_.schedule(scheduler_.now() + kDelay); }

    static constexpr Picos kDelay = 10 * kPicosPerMicro;
    std::vector<Firing> fired;
    std::function<void()> on_fire;  // also told of each firing

  private:
    Scheduler& scheduler_;
    Timer alarm_{scheduler_, [this](Picos due) {
                     fired.push_back({due, scheduler_.now()});
                     if (on_fire)
                         on_fire();
                 }};
};

// Every alarm fired at the first instruction boundary at or after its time: the
// programs below have no instruction longer than 3 cycles.
void expect_on_time(const Alarm& alarm) {
    for (const Alarm::Firing& f : alarm.fired) {
        EXPECT_GE(f.at, f.due);
        EXPECT_LT(f.at - f.due, 3 * period_of(kDefaultCoreHz)) << "due at " << f.due;
    }
}

class RunLoopTest : public MachineTest {
  protected:
    Alarm alarm{m.scheduler()};
};

struct ResetRequestCase {
    const char* name;
    std::vector<std::uint16_t> after_reset;  // at kCodeBase + 0x40
    StopReason reason;
};

class ResetRequestTest : public RunLoopTest,
                         public ::testing::WithParamInterface<ResetRequestCase> {};

TEST_P(ResetRequestTest, EventScheduledByTheResetFiresOnTime) {
    // Once (a RAM marker): write AIRCR with VECTKEY and SYSRESETREQ; after the reset:
    // b kCodeBase + 0x40.
    prepare({0x4805, 0x6801, 0x2900, 0xD106, 0x2101, 0x6001, 0x4A03, 0x4B04, 0x6013, 0xE7FE, kNop,
             0xE013, 0x0000, 0x2000, 0xED0C, 0xE000, 0x0004, 0x05FA});
    put(kCodeBase + 0x40, GetParam().after_reset);
    m.add_resettable(alarm);  // only the reset the program requests sets the alarm
    const RunResult res = go();
    EXPECT_EQ(res.reason, GetParam().reason) << res.message;
    EXPECT_EQ(m.read32(kDataBase), 1u);
    ASSERT_EQ(alarm.fired.size(), 1u);
    expect_on_time(alarm);
}

INSTANTIATE_TEST_SUITE_P(Loops, ResetRequestTest,
                         ::testing::Values(
                             // b .: once the alarm has fired nothing is pending
                             ResetRequestCase{"SelfLoop", {0xE7FE}, StopReason::Stuck},
                             // adds r3, #1; b .-2
                             ResetRequestCase{
                                 "BusyLoop", {0x3301, 0xE7FD}, StopReason::TimeReached}),
                         [](const auto& info) { return std::string(info.param.name); });

// A core that locks up does not stop time: the events go on firing to the run's limit (the
// alarm 10 us after reset), the result keeps Lockup with the time the run ended, and a stop
// requested by an event meanwhile ends the run with Stopped. A run without a limit ends at once.
struct LockedUpCase {
    const char* name;
    bool alarm_stops;
    StopReason reason;
};

class LockedUpTest : public RunLoopTest, public ::testing::WithParamInterface<LockedUpCase> {};

TEST_P(LockedUpTest, EventsGoOnToTheLimit) {
    put(kHandlerA, {0xDE01});  // udf in HardFault
    set_vector(kExcHardFault, kHandlerA);
    m.add_resettable(alarm);
    if (GetParam().alarm_stops)
        alarm.on_fire = [this] { m.request_stop("alarm"); };
    prepare({0xDE00});
    const Picos limit = 100 * kPicosPerMicro;
    const RunResult res = m.run_until(limit);
    EXPECT_EQ(res.reason, GetParam().reason) << res.message;
    ASSERT_EQ(alarm.fired.size(), 1u);
    EXPECT_EQ(alarm.fired[0].due, Alarm::kDelay);
    if (GetParam().alarm_stops) {
        EXPECT_EQ(res.at, alarm.fired[0].at);
    } else {
        EXPECT_GE(res.at, limit);
        EXPECT_LT(res.at, limit + period_of(kDefaultCoreHz));
    }
    EXPECT_EQ(m.run({}).reason, StopReason::Lockup);  // no limit: at once
    EXPECT_EQ(m.now(), res.at);
}

INSTANTIATE_TEST_SUITE_P(Alarms, LockedUpTest,
                         ::testing::Values(LockedUpCase{"ToTheLimit", false, StopReason::Lockup},
                                           LockedUpCase{"StoppedByAnEvent", true,
                                                        StopReason::Stopped}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tells its action of the first access logged, once.
class FirstAccess : public AccessObserver {
  public:
    explicit FirstAccess(std::function<void()> act) : act_(std::move(act)) {}
    void on_access(const AccessRecord&, std::uint64_t) override {
        if (act_) {
            std::exchange(act_, nullptr)();
        }
    }

  private:
    std::function<void()> act_;
};

struct ObserverCase {
    const char* name;
    std::function<void(Machine&, const MachineSnapshot& at_start)> act;
};

class ObserverActionTest : public RunLoopTest,
                           public ::testing::WithParamInterface<ObserverCase> {};

TEST_P(ObserverActionTest, EventPendingAfterItFiresOnTime) {
    m.add_resettable(alarm);
    // ldr r0, =SysTick CALIB; ldr r1, =2000; 2000 times: subs r1, #1; bne (150 us);
    // ldr r2, [r0]; then for ever: adds r3, #1; b .-2
    prepare({0x4803, 0x4904, 0x3901, 0xD1FD, 0x6802, 0x3301, 0xE7FD, kNop, 0xE01C, 0xE000, 0x07D0,
             0x0000});
    const MachineSnapshot at_start = m.save();  // the alarm due at 10 us
    FirstAccess observer([&] { GetParam().act(m, at_start); });
    m.access_log().add_observer(observer);
    const RunResult res = go();
    EXPECT_EQ(res.reason, StopReason::TimeReached) << res.message;
    ASSERT_EQ(alarm.fired.size(), 2u);
    expect_on_time(alarm);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, ObserverActionTest,
    ::testing::Values(
        // back to time 0, the alarm due at 10 us again
        ObserverCase{"Restore", [](Machine& m, const MachineSnapshot& s) { m.restore(s); }},
        // the alarm set again, due 10 us later
        ObserverCase{"Reset", [](Machine& m, const MachineSnapshot&) { m.reset(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::test
