// The board's history on the firmware: inputs given again at their moments when the board
// goes back and forward, a new history from an input in the past, and the budget.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "board/board_history.h"
#include "board_fixture.h"

namespace vboard::test {
namespace {

using namespace std::chrono_literals;

// The heartbeat's board (the detection character at 10 ms), as `vboard run --gdb` has it: the
// access log not recording.
void prepare(Board& board) {
    board.machine().set_semihosting_sink([](int, std::string_view) {});
    board.machine().access_log().set_recording(false);
    board.load(firmware_path());
    board.host().wait(10 * kMs);
    board.host().send("0");
}

// Runs to `until` in the debugger's slices of 1 ms, through the past as far as it goes, each
// slice counted as `ran` of the host's time.
void run_sliced(BoardHistory& history, Picos until, std::chrono::nanoseconds ran = 1ms) {
    Machine& m = history.board().machine();
    while (m.now() < until) {
        history.board().run_until(std::min({until, m.now() + kMs, history.next_stop()}));
        history.arrived(ran);
    }
}

std::vector<std::pair<std::uint8_t, Picos>> received(Board& board) {
    std::vector<std::pair<std::uint8_t, Picos>> out;
    for (const HostReceivedByte& b : board.host().received())
        out.emplace_back(b.value, b.received);
    return out;
}

TEST(BoardHistory, BackAndForwardAgainGivesTheInputsAtTheirMomentsAndTheSameBoard) {
    Board board;
    prepare(board);
    BoardHistory history(board, BoardHistory::kDefaultBudget);
    run_sliced(history, 30 * kMs);
    const Picos typed = board.machine().now();
    history.input("host terminal: a", [](Board& b) { b.host().send("a"); });
    run_sliced(history, 60 * kMs);
    const auto live = received(board);
    const std::uint64_t cycles = board.machine().clock().cycles();
    const MachineSnapshot present = board.save();
    ASSERT_GT(live.size(), 1u);
    EXPECT_EQ(live.back().first, 'a') << "the echo of the byte typed";

    ASSERT_TRUE(history.go_to(20 * kMs));
    EXPECT_GE(board.machine().now(), 20 * kMs);
    EXPECT_LT(board.machine().now(), 20 * kMs + kUs);
    EXPECT_TRUE(history.in_past());
    EXPECT_LT(board.host().received().size(), live.size());

    // Forward through the past: the byte is given again at the moment it was typed.
    run_sliced(history, typed);
    EXPECT_EQ(board.machine().now(), typed);
    EXPECT_TRUE(board.host().busy()) << "sending the byte typed";
    run_sliced(history, 60 * kMs);
    EXPECT_FALSE(history.in_past());
    EXPECT_EQ(received(board), live);
    EXPECT_EQ(board.machine().clock().cycles(), cycles);
    EXPECT_EQ(std::any_cast<const MemoryState&>(board.save().parts[2]).ram,
              std::any_cast<const MemoryState&>(present.parts[2]).ram);

    // Steps back from the present, then forward again by steps: the same moments.
    std::vector<Picos> back;
    for (int k = 0; k < 50; ++k) {
        ASSERT_TRUE(history.step_back());
        back.push_back(board.machine().now());
    }
    EXPECT_TRUE(std::ranges::is_sorted(back, std::greater<>()));
    for (int k = 48; k >= 0; --k) {
        history.step();
        EXPECT_EQ(board.machine().now(), back[static_cast<std::size_t>(k)]) << k;
    }
    history.step();
    EXPECT_FALSE(history.in_past());
    EXPECT_EQ(board.machine().clock().cycles(), cycles);
}

TEST(BoardHistory, AnInputInThePastStartsANewHistoryFromThere) {
    Board board;
    prepare(board);
    BoardHistory history(board, BoardHistory::kDefaultBudget);
    run_sliced(history, 30 * kMs);
    history.input("host terminal: a", [](Board& b) { b.host().send("a"); });
    run_sliced(history, 60 * kMs);
    ASSERT_EQ(history.extent().inputs, 1u);

    history.go_to(20 * kMs);
    const Picos typed = board.machine().now();
    history.input("host terminal: b", [](Board& b) { b.host().send("b"); });
    EXPECT_FALSE(history.in_past());
    EXPECT_EQ(history.present(), typed);
    EXPECT_EQ(history.extent().inputs, 1u) << "the byte typed at 30 ms is gone with its future";
    run_sliced(history, 60 * kMs);

    // As a board that only ever had the second byte, at that moment.
    Board other;
    prepare(other);
    other.run_until(typed);
    ASSERT_EQ(other.machine().now(), typed);
    other.host().send("b");
    other.run_until(board.machine().now());
    EXPECT_EQ(received(board), received(other));
    EXPECT_EQ(board.machine().clock().cycles(), other.machine().clock().cycles());
}

TEST(BoardHistory, InputsBeforeTheFirstRunAreGivenOnceFromPowerOn) {
    Board board;
    board.machine().set_semihosting_sink([](int, std::string_view) {});
    board.machine().access_log().set_recording(false);
    board.load(firmware_path());
    BoardHistory history(board, BoardHistory::kDefaultBudget);
    history.input("host terminal: wait", [](Board& b) { b.host().wait(10 * kMs); });
    history.input("host terminal: 0", [](Board& b) { b.host().send("0"); });
    run_sliced(history, 15 * kMs);
    ASSERT_FALSE(board.host().busy()) << "the character sent";
    run_sliced(history, 300 * kMs);
    const auto live = received(board);
    ASSERT_FALSE(live.empty()) << "the greeting";

    ASSERT_TRUE(history.go_to(5 * kMs));
    run_sliced(history, 15 * kMs);
    EXPECT_FALSE(board.host().busy()) << "the wait and the character given once, not twice";
    run_sliced(history, 300 * kMs);
    EXPECT_EQ(received(board), live);
}

// Each slice counted as a second of running takes a snapshot (however long one takes on a busy
// machine, less than a twentieth of that): a second of them outgrows one MiB.
TEST(BoardHistory, ASessionOverItsBudgetDropsTheOldestSnapshotsAndEndsThere) {
    constexpr std::size_t kBudget = std::size_t{1} << 20;
    Board board;
    prepare(board);
    BoardHistory history(board, kBudget);
    run_sliced(history, kMs * 1000, 1s);
    const HistoryExtent held = history.extent();
    EXPECT_LE(held.bytes, kBudget);
    EXPECT_GT(held.snapshots, 10u);
    EXPECT_GT(held.from, 0u) << "the oldest snapshots dropped";
    EXPECT_EQ(held.present, board.machine().now());

    EXPECT_FALSE(history.go_to(0));
    EXPECT_EQ(board.machine().now(), held.from);
    EXPECT_FALSE(history.step_back());
    EXPECT_EQ(board.machine().now(), held.from);
    EXPECT_TRUE(history.go_to(held.present));
    EXPECT_FALSE(history.in_past());
}

}  // namespace
}  // namespace vboard::test
