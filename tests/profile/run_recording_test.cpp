// Coverage and the cycle profile of runs (profile/run_recording.h): a test program with known
// branches, and the firmware after detection and one echo; the tracefiles through lcov's own
// tools.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "child_process.h"
#include "cpu/test_programs.h"
#include "file_text.h"
#include "firmware/firmware_board.h"
#include "harness/harness.h"
#include "lcov_records.h"

namespace vboard::test {
namespace {

namespace fs = std::filesystem;

fs::path fresh_dir(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("vboard-profile-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

fs::path write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    return path;
}

std::set<std::uint32_t> covered(const SourceRecord& r) {
    std::set<std::uint32_t> lines;
    for (const auto& [line, count] : r.lines) {
        if (count != 0)
            lines.insert(line);
    }
    return lines;
}

std::set<std::uint32_t> all_lines(const SourceRecord& r) {
    std::set<std::uint32_t> lines;
    for (const auto& [line, count] : r.lines)
        lines.insert(line);
    return lines;
}

// ---- A test program with known branches ----

constexpr std::string_view kBranchesSource = "tests/cpu/programs/branches.cpp";

// The tracefile of one run of the program with `input`, recorded from reset.
std::string branches_tracefile(std::uint32_t input) {
    const std::string path = program_path("branches");
    Board board;  // the chip's watchdog, which the start-up code stops
    board.load(path);
    Machine& machine = board.machine();
    Harness harness(machine);
    const RunRecording& recording = harness.record_execution(path);
    EXPECT_EQ(machine.run_to("test_main").reason, StopReason::Address);
    harness.write<std::uint32_t>("input", input);
    EXPECT_EQ(machine.run_for(kPicosPerSecond).reason, StopReason::Exit);
    std::ostringstream out;
    recording.write_coverage(out, "branches");
    return out.str();
}

// The lines the program marks "both", "even" or "odd".
struct Marked {
    std::set<std::uint32_t> both, even, odd;
};

Marked marked_lines(const std::map<std::string, SourceRecord>& files) {
    std::string source;
    for (const auto& [path, record] : files) {
        if (path.ends_with(kBranchesSource))
            source = path;
    }
    const auto set_of = [&](std::string_view marker) {
        const auto lines = lines_with(source, marker);
        return std::set<std::uint32_t>(lines.begin(), lines.end());
    };
    return {set_of("// both"), set_of("// even"), set_of("// odd")};
}

std::set<std::uint32_t> joined(const std::set<std::uint32_t>& a, const std::set<std::uint32_t>& b) {
    std::set<std::uint32_t> out = a;
    out.insert(b.begin(), b.end());
    return out;
}

TEST(Coverage, EachInputCoversExactlyItsLinesAndMergedBoth) {
    const fs::path dir = fresh_dir("branches");
    const std::string even_text = branches_tracefile(4);
    const std::string odd_text = branches_tracefile(7);
    const auto even_files = read_tracefile(even_text);
    const SourceRecord even = record_of(even_files, kBranchesSource);
    const SourceRecord odd = record_of(read_tracefile(odd_text), kBranchesSource);
    const Marked m = marked_lines(even_files);
    ASSERT_FALSE(m.both.empty() || m.even.empty() || m.odd.empty());

    // Every line with code is marked, and each run covers the lines of its input only.
    EXPECT_EQ(all_lines(even), joined(joined(m.both, m.even), m.odd));
    EXPECT_EQ(all_lines(odd), all_lines(even));
    EXPECT_EQ(covered(even), joined(m.both, m.even));
    EXPECT_EQ(covered(odd), joined(m.both, m.odd));
    EXPECT_EQ(even.functions.at("halve"), 1u);
    EXPECT_EQ(even.functions.at("triple_plus_one"), 0u);
    EXPECT_EQ(odd.functions.at("halve"), 0u);
    EXPECT_EQ(odd.functions.at("triple_plus_one"), 1u);
    EXPECT_EQ(even.functions.at("test_main"), 1u);
    // The parity test is one conditional branch: one way each, both ways merged.
    ASSERT_EQ(even.branches.size(), 1u);
    const std::uint32_t decision = even.branches.begin()->first;
    EXPECT_TRUE(m.both.contains(decision));
    const std::vector<std::string> even_ways = even.branches.at(decision);
    const std::vector<std::string> odd_ways = odd.branches.at(decision);
    ASSERT_EQ(even_ways.size(), 2u);
    EXPECT_EQ(std::set<std::string>(even_ways.begin(), even_ways.end()),
              (std::set<std::string>{"0", "1"}));
    EXPECT_EQ(odd_ways, (std::vector<std::string>{even_ways[1], even_ways[0]}));

    // lcov's own merge adds the two runs up; genhtml makes its report.
    const fs::path merged = dir / "merged.info";
    const ChildResult lcov = run_child({"lcov", "-q", "--rc", "lcov_branch_coverage=1", "-a",
                                        write_text(dir / "even.info", even_text), "-a",
                                        write_text(dir / "odd.info", odd_text), "-o", merged},
                                       std::chrono::seconds(60));
    ASSERT_EQ(lcov.exit_status, 0) << lcov.err;
    const SourceRecord both = record_of(read_tracefile(read_file(merged)), kBranchesSource);
    EXPECT_EQ(covered(both), all_lines(even));
    for (const auto& [line, count] : both.lines)
        EXPECT_EQ(count, even.lines.at(line) + odd.lines.at(line)) << "line " << line;
    EXPECT_EQ(both.branches.at(decision), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(both.functions.at("halve"), 1u);
    EXPECT_EQ(both.functions.at("triple_plus_one"), 1u);

    const ChildResult html =
        run_child({"genhtml", "-q", "--branch-coverage", "-o", dir / "html", merged},
                  std::chrono::seconds(60));
    ASSERT_EQ(html.exit_status, 0) << html.err;
    EXPECT_TRUE(fs::exists(dir / "html" / "index.html"));
}

// Every CPU test program (exceptions entered, nested, tail-chained and faulting; SVC; sleeps;
// the periodic SysTick of periodic_tick): its profile adds up to the cycles of its run, and is
// the same with the idle fast-forward's jumps as without them.
class ProgramProfile : public ::testing::TestWithParam<std::string> {};

std::string program_profile(const std::string& name, bool fast_forward) {
    Board board;
    board.load(program_path(name));
    Machine& machine = board.machine();
    machine.set_fast_forward(fast_forward);
    Harness harness(machine);
    const RunRecording& recording = harness.record_execution(program_path(name));
    const std::uint64_t start = machine.clock().cycles();
    const RunResult r = machine.run_for(ms(20));
    EXPECT_TRUE(r.reason == StopReason::Exit || r.reason == StopReason::TimeReached) << r.message;
    EXPECT_EQ(recording.recorder().calls().total_cycles(), machine.clock().cycles() - start);
    std::ostringstream out;
    recording.write_profile(out, ProfileFormat::Folded, name);
    recording.write_coverage(out, name);
    return out.str();
}

TEST_P(ProgramProfile, AddsUpToTheRunAndIsTheSameWithoutIdleJumps) {
    EXPECT_EQ(program_profile(GetParam(), true), program_profile(GetParam(), false));
}

std::vector<std::string> profiled_programs() {
    std::vector<std::string> names = program_names();
    names.push_back("periodic_tick");
    return names;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramProfile, ::testing::ValuesIn(profiled_programs()),
                         [](const auto& info) { return info.param; });

// One recording at a time on a machine: a second would leave the first without its steps.
TEST(Recording, ASecondOnTheSameMachineIsRefusedAndTheHarnessReplacesItsOwn) {
    const std::string path = program_path("branches");
    Board board;
    board.load(path);
    Harness harness(board.machine());
    harness.record_execution(path);
    EXPECT_THROW(RunRecording(board.machine(), path), std::logic_error);
    const RunRecording& again = harness.record_execution(path);
    EXPECT_EQ(board.machine().run_for(kPicosPerSecond).reason, StopReason::Exit);
    EXPECT_GT(again.recorder().calls().total_cycles(), 0u);
}

// ---- The firmware ----

// The firmware on a board, recorded from reset: the host sends the detection character and,
// 20 ms later, one byte to echo.
class RecordedFirmware {
  public:
    explicit RecordedFirmware(bool fast_forward = true) {
        board_.load(firmware_image_path());
        board_.machine().set_fast_forward(fast_forward);
        recording_ = &harness_.record_execution(firmware_image_path());
        start_cycles_ = board_.machine().clock().cycles();
    }
    void run_detection_and_echo() {
        board_.host().wait(ms(10));
        board_.host().send("0");
        board_.host().wait(ms(20));
        board_.host().send("x");
        ASSERT_EQ(board_.run_for(ms(60)).reason, StopReason::TimeReached);
        ASSERT_TRUE(board_.host().received_bytes().ends_with("x"))
            << board_.host().received_bytes();
    }
    std::string tracefile() const {
        std::ostringstream out;
        recording_->write_coverage(out, "firmware");
        return out.str();
    }
    std::string profile(ProfileFormat format) const {
        std::ostringstream out;
        recording_->write_profile(out, format, "firmware");
        return out.str();
    }
    const ExecutionRecorder& recorder() const { return recording_->recorder(); }
    Machine& machine() { return board_.machine(); }
    std::uint64_t cycles_run() { return machine().clock().cycles() - start_cycles_; }

  private:
    Board board_;
    Harness harness_{board_.machine()};
    const RunRecording* recording_ = nullptr;
    std::uint64_t start_cycles_ = 0;
};

std::uint64_t count_at(const SourceRecord& r, std::uint32_t line) {
    const auto it = r.lines.find(line);
    EXPECT_NE(it, r.lines.end()) << "no code at line " << line;
    return it == r.lines.end() ? 0 : it->second;
}

// The one line of `file` that holds `text`.
std::uint32_t line_of(const std::map<std::string, SourceRecord>& files, std::string_view file,
                      std::string_view text) {
    for (const auto& [path, record] : files) {
        if (path.ends_with(file)) {
            const auto lines = lines_with(path, text);
            EXPECT_EQ(lines.size(), 1u) << text;
            return lines.empty() ? 0 : lines.front();
        }
    }
    ADD_FAILURE() << "no " << file;
    return 0;
}

TEST(FirmwareCoverage, DetectionAndOneEchoCoverTheHandlersAndTheLoopButNotThePullUp) {
    RecordedFirmware fw;
    fw.run_detection_and_echo();
    const auto files = read_tracefile(fw.tracefile());
    const SourceRecord it = record_of(files, "firmware/Source/src/kea128_it.cpp");
    // The detection character, which the receiver took at its reset rate, and the echo's byte.
    EXPECT_EQ(it.functions.at("UART2_IRQHandler"), 2u);
    EXPECT_GE(it.functions.at("PWT_IRQHandler"), 1u);
    EXPECT_EQ(it.functions.at("UART0_IRQHandler"), 0u);
    EXPECT_GT(count_at(it, line_of(files, "kea128_it.cpp", "UART_SendData(UART2, byte);")), 0u);
    const SourceRecord uart = record_of(files, "firmware/Source/src/kea128_uart.cpp");
    EXPECT_GT(uart.functions.at("UART_SendData"), 1u);  // the echo and main's text

    const SourceRecord main = record_of(files, "firmware/USER/main.cpp");
    EXPECT_EQ(main.functions.at("main"), 1u);
    // Entered by the reset, not by a call.
    EXPECT_EQ(record_of(files, "Startup/startup_SKEAZ1284.cpp").functions.at("Reset_Handler"), 1u);
    for (std::string_view loop : {"GPIO_ToggleBit(PTC, GPIO_Pin_0);", "printf(\"ORVEL-DK42 \");",
                                  "delay_ms(kHeartbeatMs);"})
        EXPECT_GT(count_at(main, line_of(files, "USER/main.cpp", loop)), 0u) << loop;

    // Both GPIO set-ups are outputs or pull-downs: the pull-up's line never runs, the test
    // before it does.
    const SourceRecord gpio = record_of(files, "firmware/Source/src/kea128_gpio.cpp");
    EXPECT_EQ(count_at(gpio, line_of(files, "kea128_gpio.cpp", "*lane.pull_up = lane.mask;")), 0u);
    EXPECT_EQ(count_at(gpio, line_of(files, "kea128_gpio.cpp",
                                     "GPIO_InitStructure->GPIO_Mode == GPIO_Mode_IPU")),
              1u);
}

// The folded stacks as stack -> cycles.
std::map<std::string, std::uint64_t> folded(const std::string& text) {
    std::map<std::string, std::uint64_t> stacks;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t space = line.rfind(' ');
        stacks[line.substr(0, space)] += std::stoull(line.substr(space + 1));
    }
    return stacks;
}

TEST(FirmwareProfile, AddsUpToTheRunAndTheEchoIsItsHandlersOwnStack) {
    RecordedFirmware fw;
    fw.run_detection_and_echo();
    const CallTree& tree = fw.recorder().calls();
    EXPECT_EQ(tree.total_cycles(), fw.cycles_run());

    const auto stacks = folded(fw.profile(ProfileFormat::Folded));
    std::uint64_t sum = 0;
    for (const auto& [stack, cycles] : stacks)
        sum += cycles;
    EXPECT_EQ(sum, tree.total_cycles());
    EXPECT_GT(stacks.at("UART2_IRQHandler;UART_SendData"), 0u);
    // The start-up code branches to main without a call: main is the root of thread mode.
    EXPECT_GT(stacks.at("main;printf;fputc;UART_SendData"), 0u);
    // Handlers are roots of their own: none appears above what it interrupted.
    for (const auto& [stack, cycles] : stacks) {
        EXPECT_EQ(stack.find(";UART2_IRQHandler"), std::string::npos) << stack;
        EXPECT_EQ(stack.find(";PWT_IRQHandler"), std::string::npos) << stack;
    }
    // Each entry is 15 cycles of its handler's "[exception entry]".
    for (const char* handler : {"UART2_IRQHandler", "PWT_IRQHandler"}) {
        const std::uint64_t entries = fw.recorder().entries(fw.machine().symbol_address(handler));
        EXPECT_GE(entries, 1u) << handler;
        EXPECT_EQ(stacks.at(std::string(handler) + ";[exception entry]"), 15 * entries) << handler;
    }
}

// The idle fast-forward jumps over the passes of the firmware's waiting loops; the recorder
// counts them as run, so coverage and profile are those of a run that jumps over nothing.
TEST(FirmwareProfile, IdleJumpsAreCountedAsIfEveryPassHadRun) {
    RecordedFirmware jumping;
    jumping.run_detection_and_echo();
    ASSERT_GT(jumping.machine().fast_forward_stats().jumps, 0u);
    RecordedFirmware stepped(false);
    stepped.run_detection_and_echo();
    EXPECT_EQ(stepped.machine().fast_forward_stats().jumps, 0u);
    EXPECT_EQ(stepped.tracefile(), jumping.tracefile());
    EXPECT_EQ(stepped.profile(ProfileFormat::Folded), jumping.profile(ProfileFormat::Folded));
    EXPECT_EQ(stepped.cycles_run(), jumping.cycles_run());
}

}  // namespace
}  // namespace vboard::test
