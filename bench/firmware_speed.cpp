// firmware_speed: how fast the firmware image runs on the virtual board, scenario by scenario.
// Run by scripts/bench (`make bench`), never by the tests.
//
//     firmware_speed FIRMWARE.elf SECONDS [SCENARIO]
//
// For each scenario, one line: its name, the simulated seconds, the best wall-clock seconds of
// three runs, the bytes the host received, and the scheduler events fired. With SCENARIO, only
// that one (for a profiler).
//   idle        nothing on the line: the firmware waits for the first character
//   heartbeat   the first character at 10 ms, then nothing: main's heartbeat passes
//   echo115200  the first character, then bytes back to back at 115200 Bd for the whole run
//   echo9600    the same at 9600 Bd
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "board/board.h"

namespace vboard {
namespace {

struct Scenario {
    const char* name;
    double baud;
    bool first_character;
    bool stream;
};

constexpr Scenario kScenarios[] = {
    {"idle", 115200, false, false},
    {"heartbeat", 115200, true, false},
    {"echo115200", 115200, true, true},
    {"echo9600", 9600, true, true},
};

constexpr Picos kFirstCharacterAt = 10 * kPicosPerMilli;
constexpr Picos kStreamAfter = 20 * kPicosPerMilli;  // after the first character

struct Figures {
    double wall;
    std::size_t received;
    std::uint64_t events;
};

Figures run(const std::string& path, const Scenario& s, unsigned seconds) {
    Board board({s.baud, 0});
    board.load(path);
    if (s.first_character) {
        board.host().wait(kFirstCharacterAt);
        board.host().send("0");
    }
    if (s.stream) {
        board.host().wait(kStreamAfter);
        const auto bytes = static_cast<std::size_t>(seconds * s.baud / 10);
        std::vector<std::uint8_t> text(bytes);
        for (std::size_t k = 0; k < bytes; ++k) {
            text[k] = static_cast<std::uint8_t>('a' + k % 26);
        }
        board.host().send(text);
    }
    const auto start = std::chrono::steady_clock::now();
    board.run_until(static_cast<Picos>(seconds) * kPicosPerSecond);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {wall, board.host().received().size(), board.machine().scheduler().events_fired()};
}

}  // namespace
}  // namespace vboard

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fmt::print(stderr, "usage: firmware_speed FIRMWARE.elf SECONDS [SCENARIO]\n");
        return 2;
    }
    const std::string only = argc == 4 ? argv[3] : "";
    const std::string path = argv[1];
    const unsigned seconds = static_cast<unsigned>(std::stoul(argv[2]));
    try {
        for (const vboard::Scenario& s : vboard::kScenarios) {
            if (!only.empty() && only != s.name) {
                continue;
            }
            vboard::Figures best = vboard::run(path, s, seconds);
            for (int k = 0; k < 2; ++k) {
                const vboard::Figures f = vboard::run(path, s, seconds);
                if (f.wall < best.wall) {
                    best = f;
                }
            }
            fmt::print("{} {} {:.6f} {} {}\n", s.name, seconds, best.wall, best.received,
                       best.events);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        fmt::print(stderr, "firmware_speed: {}\n", e.what());
        return 1;
    }
    return 0;
}
