// history_bench: what the board's history (board/board_history.h) costs and how fast it goes
// back. Run by scripts/bench (`make bench`), never by the tests.
//
//     history_bench FIRMWARE.elf SECONDS
//
// Lines:
//   forward NAME SECONDS WALL_WITHOUT WALL_WITH BYTES BUDGET
//       the scenario run for SECONDS simulated in the debugger's slices of 1 ms, without and
//       with the default history (best of three each), and what the history held at the end
//       against its budget; NAME heartbeat (the first character, then nothing) or echo115200
//       (bytes back to back at 115200 Bd)
//   reverse_stepi SECONDS MEDIAN_MS MAX_MS
//       a reverse step SECONDS into a heartbeat session, twenty of them one after the other
//   reverse_continue BACK_SECONDS WALL_MS
//       a reverse continue to the write watchpoint on negative_pulse, whose store is BACK
//       seconds before the present (the detection at 10 ms; the session 1.01 s long)
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_history.h"
#include "serve/gdb_target.h"

namespace vboard {
namespace {

constexpr Picos kSlice = kPicosPerMilli;  // GdbServer's slice of a continue
constexpr Picos kFirstCharacterAt = 10 * kPicosPerMilli;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void prepare(Board& board, const std::string& path, bool echo, unsigned seconds) {
    board.machine().set_semihosting_sink([](int, std::string_view) {});
    // As `vboard run` has them: the access log not recording (no --trace-access), the host
    // terminal not keeping the bytes received (the events tell them).
    board.machine().access_log().set_recording(false);
    board.host().keep_received(false);
    board.load(path);
    board.host().wait(kFirstCharacterAt);
    board.host().send("0");
    if (echo) {
        board.host().wait(2 * kFirstCharacterAt);
        std::vector<std::uint8_t> text(seconds * 115200 / 10);
        for (std::size_t k = 0; k < text.size(); ++k)
            text[k] = static_cast<std::uint8_t>('a' + k % 26);
        board.host().send(text);
    }
}

// Runs to `until` in slices; with a history, as the debugger's target runs.
void run_sliced(Board& board, Picos until, BoardHistory* history) {
    while (board.machine().now() < until) {
        if (!history) {
            board.run_until(std::min(until, board.machine().now() + kSlice));
            continue;
        }
        const std::chrono::nanoseconds start = BoardHistory::host_time();
        board.run_until(std::min(until, board.machine().now() + kSlice));
        history->arrived(BoardHistory::host_time() - start);
    }
}

struct Forward {
    double without = 1e9;
    double with = 1e9;
    std::size_t bytes = 0;
};

Forward forward(const std::string& path, bool echo, unsigned seconds) {
    Forward f;
    const Picos until = static_cast<Picos>(seconds) * kPicosPerSecond;
    for (int k = 0; k < 3; ++k) {
        Board plain;
        prepare(plain, path, echo, seconds);
        auto start = Clock::now();
        run_sliced(plain, until, nullptr);
        f.without = std::min(f.without, seconds_since(start));

        Board kept;
        prepare(kept, path, echo, seconds);
        BoardHistory history(kept, BoardHistory::kDefaultBudget);
        start = Clock::now();
        run_sliced(kept, until, &history);
        f.with = std::min(f.with, seconds_since(start));
        f.bytes = history.extent().bytes;
    }
    return f;
}

}  // namespace
}  // namespace vboard

int main(int argc, char** argv) {
    using namespace vboard;
    if (argc != 3) {
        fmt::print(stderr, "usage: history_bench FIRMWARE.elf SECONDS\n");
        return 2;
    }
    const std::string path = argv[1];
    const unsigned seconds = static_cast<unsigned>(std::stoul(argv[2]));
    try {
        for (const bool echo : {false, true}) {
            const Forward f = forward(path, echo, seconds);
            fmt::print("forward {} {} {:.6f} {:.6f} {} {}\n", echo ? "echo115200" : "heartbeat",
                       seconds, f.without, f.with, f.bytes, BoardHistory::kDefaultBudget);
            std::fflush(stdout);
        }

        constexpr unsigned kInto = 10;
        Board board;
        prepare(board, path, false, kInto);
        BoardHistory history(board, BoardHistory::kDefaultBudget);
        run_sliced(board, kInto * kPicosPerSecond, &history);
        std::vector<double> steps;
        for (int k = 0; k < 20; ++k) {
            const auto start = Clock::now();
            history.step_back();
            steps.push_back(seconds_since(start) * 1e3);
        }
        const double slowest = *std::ranges::max_element(steps);
        std::ranges::nth_element(steps, steps.begin() + steps.size() / 2);
        fmt::print("reverse_stepi {} {:.3f} {:.3f}\n", kInto, steps[steps.size() / 2], slowest);
        std::fflush(stdout);

        constexpr Picos kSession = kPicosPerSecond + kFirstCharacterAt;
        Board watched;
        prepare(watched, path, false, 1);
        GdbTarget target(watched, BoardHistory::kDefaultBudget);
        while (watched.machine().now() < kSession)
            target.run({kSession, {}}, watched.machine().now() + kSlice, false, false);
        const std::uint32_t variable = watched.machine().symbol_address("negative_pulse");
        target.insert(GdbPoint::Write, variable, 2);
        const auto start = Clock::now();
        const std::optional<TargetStop> stop = target.run_back();
        const double wall = seconds_since(start);
        if (!stop || stop->why != TargetStop::Why::Watchpoint)
            throw std::runtime_error("the reverse continue found no write of negative_pulse");
        fmt::print("reverse_continue {:.3f} {:.3f}\n",
                   static_cast<double>(kSession - watched.machine().now()) / kPicosPerSecond,
                   wall * 1e3);
    } catch (const std::exception& e) {
        fmt::print(stderr, "history_bench: {}\n", e.what());
        return 1;
    }
    return 0;
}
