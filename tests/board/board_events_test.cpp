// The board's event stream: what each kind looks like as a JSON line, the events of a run of
// the firmware against what the board's own records hold, a jump over repeating periods and a
// restore, each of which must leave every event told once, in time order.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/board_events.h"
#include "board/board_fixture.h"
#include "board/event_json.h"
#include "cli/autobaud_probe.h"

namespace vboard::test {
namespace {

// ---- The JSON lines ----

struct JsonLineCase {
    const char* name;
    BoardEvent event;
    std::string line;
};

void PrintTo(const JsonLineCase& c, std::ostream* os) {
    *os << c.name;
}

class EventJson : public ::testing::TestWithParam<JsonLineCase> {};

TEST_P(EventJson, IsTheDocumentedLine) {
    EXPECT_EQ(to_json_line(GetParam().event), GetParam().line);
}

const JsonLineCase kJsonLineCases[] = {
    {"hello",
     {0, HelloEvent{"fw \"a\".elf", {115200, -1.5}}},
     R"({"t":0,"type":"hello","schema":"vboard-events","version":1,"firmware":"fw \"a\".elf",)"
     R"("host":{"baud":115200,"error_percent":-1.5}})"},
    {"rx",
     {1000, RxEvent{0x4f, 200, true}},
     R"({"t":1000,"type":"rx","byte":79,"start":200,"framing_error":true})"},
    {"tx", {7, TxEvent{48}}, R"({"t":7,"type":"tx","byte":48})"},
    {"pin", {9, PinEvent{"PTC0", true}}, R"({"t":9,"type":"pin","pin":"PTC0","level":1})"},
    {"detect",
     {5, DetectEvent{868, 115207, 11, 113636.5}},
     R"({"t":5,"type":"detect","count":868,"rate":115207,"divisor":11,"uart_baud":113636.5})"},
    {"detect_unknown",
     {5, DetectEvent{std::nullopt, std::nullopt, 4, std::nullopt}},
     R"({"t":5,"type":"detect","count":null,"rate":null,"divisor":4,"uart_baud":null})"},
    // Bytes that are not UTF-8 cannot be carried by JSON.
    {"diagnostic",
     {3, DiagnosticEvent{Severity::Note, "a\nb\xff"}},
     R"({"t":3,"type":"diagnostic","level":"note","text":"a\nb)"
     "\xef\xbf\xbd\"}"},
    {"client",
     {4, ClientEvent{ClientVia::Tcp, false, "127.0.0.1:4000"}},
     R"({"t":4,"type":"client","via":"tcp","state":"disconnected","peer":"127.0.0.1:4000"})"},
    {"reset",
     {6, ResetEvent{ResetCause::Watchdog}},
     R"({"t":6,"type":"reset","cause":"watchdog"})"},
    {"host_rate",
     {8, HostRateEvent{{19200, 0}}},
     R"({"t":8,"type":"host_rate","baud":19200,"error_percent":0})"},
    {"run_paced",
     {2, RunEvent{RunState::Running, 2.5}},
     R"({"t":2,"type":"run","state":"running","factor":2.5})"},
    {"run_unpaced",
     {2, RunEvent{RunState::Ended, std::nullopt}},
     R"({"t":2,"type":"run","state":"ended","factor":null})"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, EventJson, ::testing::ValuesIn(kJsonLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A run of the firmware ----

class TimedRecorder final : public EventSink {
  public:
    void on_event(const BoardEvent& event) override {
        times.push_back(event.t);
        events.push_back(event);
    }
    std::vector<Picos> times;
    std::vector<BoardEvent> events;
};

// A board running the firmware with a subscriber from power-on, through the probe that tells
// the detection: the host sends the detection character at 10 ms.
struct WatchedBoard {
    explicit WatchedBoard(bool fast_forward) {
        board.machine().set_fast_forward(fast_forward);
        board.events().subscribe(events);
        board.load(firmware_path());
        probe.emplace(board);
        board.host().wait(ms(10));
        board.host().send("0");
    }
    void run_for(Picos duration) {
        probe->run(board.machine().now() + duration,
                   [this](const RunLimits& limits) { return board.run(limits); });
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const BoardEvent& e : events.events)
            out.push_back(to_json_line(e));
        return out;
    }

    Board board;
    TimedRecorder events;
    std::optional<AutobaudProbe> probe;
};

template <class Kind>
std::vector<BoardEvent> of_kind(const std::vector<BoardEvent>& events) {
    std::vector<BoardEvent> out;
    std::ranges::copy_if(events, std::back_inserter(out),
                         [](const BoardEvent& e) { return std::holds_alternative<Kind>(e.kind); });
    return out;
}

// The events say what the board's own records say, in time order: the reset at the start, the
// byte sent, the detection with UART2's divisor, each byte received, each edge of PTC0.
TEST(BoardEvents, TellWhatTheBoardRecords) {
    WatchedBoard w(true);
    std::vector<Picos> ptc0;
    struct Edges final : SignalWatcher {
        explicit Edges(std::vector<Picos>& t) : times(t) {}
        void on_signal(const Signal&, bool, Picos at) override { times.push_back(at); }
        bool follows_repeats() const override { return true; }
        std::vector<Picos>& times;
    } edges(ptc0);
    w.board.pin(Port::C, 0).watch(edges);
    w.run_for(3 * kPicosPerSecond);

    const std::vector<BoardEvent>& events = w.events.events;
    EXPECT_TRUE(std::ranges::is_sorted(w.events.times));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(to_json_line(events.front()), R"({"t":0,"type":"reset","cause":"start"})");

    const auto tx = of_kind<TxEvent>(events);
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_EQ(tx[0].t, ms(10));
    EXPECT_EQ(std::get<TxEvent>(tx[0].kind).byte, '0');

    const auto detect = of_kind<DetectEvent>(events);
    ASSERT_EQ(detect.size(), 1u);
    const auto& d = std::get<DetectEvent>(detect[0].kind);
    EXPECT_EQ(d.divisor, w.board.uart2().sbr());
    EXPECT_EQ(d.uart_baud, w.board.uart2().baud_rate_hz());
    EXPECT_TRUE(d.count.has_value());
    EXPECT_TRUE(d.rate.has_value());

    const auto rx = of_kind<RxEvent>(events);
    const auto& received = w.board.host().received();
    ASSERT_EQ(rx.size(), received.size());
    for (std::size_t i = 0; i < rx.size(); ++i) {
        const auto& e = std::get<RxEvent>(rx[i].kind);
        EXPECT_EQ((HostReceivedByte{e.byte, e.start, rx[i].t, e.framing_error}), received[i]);
    }

    std::vector<Picos> ptc0_events;
    for (const BoardEvent& e : of_kind<PinEvent>(events)) {
        if (std::get<PinEvent>(e.kind).pin == "PTC0")
            ptc0_events.push_back(e.t);
    }
    EXPECT_EQ(ptc0_events, ptc0);
    EXPECT_GE(ptc0.size(), 4u);

    const auto diagnostics = of_kind<DiagnosticEvent>(events);
    ASSERT_EQ(diagnostics.size(), w.board.diagnostics().all().size());
    for (std::size_t i = 0; i < diagnostics.size(); ++i)
        EXPECT_EQ(std::get<DiagnosticEvent>(diagnostics[i].kind).text,
                  w.board.diagnostics().all()[i].text);
}

// The jump over the heartbeat's repeating periods runs none of them, yet their events come out
// as running them does: the same events, once each, in time order.
TEST(BoardEvents, JumpedPeriodsAreToldAsRunning) {
    constexpr Picos kRun = 30 * kPicosPerSecond;
    WatchedBoard jumped(true), ran(false);
    // The detection through the probe, the heartbeat by the board alone (as fast as it runs).
    for (WatchedBoard* w : {&jumped, &ran}) {
        w->run_for(ms(100));
        w->board.run_for(kRun);
    }
    EXPECT_GT(jumped.board.machine().fast_forward_stats().skipped_periods, 10u);
    EXPECT_TRUE(std::ranges::is_sorted(jumped.events.times));
    EXPECT_EQ(jumped.lines(), ran.lines());
}

// A restore takes the board back, not its subscribers: running on from there tells nothing
// twice, and the events are those of a run without the restore.
TEST(BoardEvents, RestoreTellsNothingTwice) {
    WatchedBoard restored(true), straight(true);
    restored.run_for(ms(500));
    const MachineSnapshot snapshot = restored.board.save();
    restored.run_for(ms(700));
    restored.board.restore(snapshot);
    restored.run_for(ms(1500));
    straight.run_for(ms(2000));
    EXPECT_EQ(restored.lines(), straight.lines());
}

// A sink that follows restores keeps a record it takes back with the board (the Python module's):
// it is told again what the restored board does again, the same events as the first time, while
// the others are not.
TEST(BoardEvents, ASinkThatFollowsRestoresIsToldTheRunAgain) {
    struct Following final : EventSink {
        void on_event(const BoardEvent& event) override { lines.push_back(to_json_line(event)); }
        bool follows_restores() const override { return true; }
        std::vector<std::string> lines;
    } following;
    WatchedBoard w(true);
    w.board.events().subscribe(following);
    w.run_for(ms(500));
    const MachineSnapshot snapshot = w.board.save();
    const std::size_t then = following.lines.size();
    w.run_for(ms(700));
    const std::vector<std::string> first(following.lines.begin() + then, following.lines.end());
    const std::size_t others = w.events.events.size();

    w.board.restore(snapshot);
    following.lines.resize(then);
    w.run_for(ms(700));
    EXPECT_GT(first.size(), 40u);
    EXPECT_EQ(std::vector<std::string>(following.lines.begin() + then, following.lines.end()),
              first);
    EXPECT_EQ(w.events.events.size(), others);
}

// Each reset is an event with its cause: the start, a client's, a program's that holds the board.
TEST(BoardEvents, ResetsTellTheirCause) {
    WatchedBoard w(true);
    w.run_for(ms(20));
    w.board.reset(ResetCause::Gdb);
    w.board.reset();
    std::vector<std::string> causes;
    for (const BoardEvent& e : of_kind<ResetEvent>(w.events.events))
        causes.emplace_back(to_string(std::get<ResetEvent>(e.kind).cause));
    EXPECT_EQ(causes, (std::vector<std::string>{"start", "gdb", "pin"}));
}

// A subscriber that leaves is told nothing more.
TEST(BoardEvents, UnsubscribedSinkHearsNothing) {
    WatchedBoard w(true);
    w.run_for(ms(20));
    const std::size_t heard = w.events.events.size();
    w.board.events().unsubscribe(w.events);
    w.run_for(ms(200));
    EXPECT_EQ(w.events.events.size(), heard);
}

}  // namespace
}  // namespace vboard::test
