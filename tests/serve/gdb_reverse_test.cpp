// GDB's reverse execution (gdb-multiarch in batch mode) against the board's history: reverse
// steps against forward ones, reverse continues to watchpoints and breakpoints, across an
// interrupt's entry and return and SysTick's reloads, reverse-finish, the last write of a
// variable, and a history that outgrows its budget.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "debugged_board.h"
#include "gdb_batch.h"
#include "scratch_files.h"

namespace vboard::test {
namespace {

class GdbReverse : public testing::Test {
  protected:
    void SetUp() override {
        if (find_on_path(kGdb).empty())
            GTEST_SKIP() << kGdb << " is not installed (scripts/ensure-packages installs it)";
    }
};

// GDB's Python: `state()` is every register and `monitor time` (the moment, to the
// picosecond, and the counts of cycles and instructions), `ram()` SRAM's bytes;
// `walk(command, n)` runs the command n times and gives the states before each and after
// the last.
const std::vector<std::string> kRecorder = {
    "python REGS = ['r0','r1','r2','r3','r4','r5','r6','r7','r8','r9','r10','r11','r12','sp',"
    "'lr','pc','xpsr','msp','psp','primask','control']",
    "python state = lambda: ' '.join('%x' % (int(gdb.parse_and_eval('$' + r)) & 0xffffffff) "
    "for r in REGS) + ' ' + gdb.execute('monitor time', to_string=True).strip()",
    "python ram = lambda: gdb.selected_inferior().read_memory(0x1ffff000, 0x4000).tobytes()",
    "python walk = lambda command, n: [(state(), gdb.execute(command, to_string=True))[0] "
    "for i in range(n)] + [state()]",
};

// GDB's commands against the firmware on a board whose host sends the detection character,
// run until `until` (simulated) or GDB's kill; GDB's output.
// The board loads `image` (GDB reads the firmware's symbols as ever).
std::string gdb_session(Picos until, const std::vector<std::string>& commands,
                        std::size_t history_budget = BoardHistory::kDefaultBudget,
                        const std::string& image = firmware_image_path()) {
    DebuggedBoard debugged(image, until, history_budget);
    send_detection_character(debugged.board());
    debugged.start();
    const ChildResult gdb = run_gdb(debugged.port(), commands);
    debugged.finish();
    EXPECT_FALSE(gdb.timed_out);
    return gdb.out;
}

std::vector<std::string> with_recorder(std::vector<std::string> commands) {
    commands.insert(commands.begin(), kRecorder.begin(), kRecorder.end());
    return commands;
}

TEST_F(GdbReverse, TwoThousandReverseStepsGiveTheForwardStatesReversedAndTheRamOfTheStart) {
    const std::string out = gdb_session(
        kPicosPerSecond,
        with_recorder({"python ram0 = ram()", "python forward = walk('stepi', 2000)",
                       "python backward = walk('reverse-stepi', 2000)",
                       "python print('distinct states', len(set(forward)))",
                       "python print('reversed', backward == forward[::-1])",
                       "python print('first difference', next((i, f, b) for i, (f, b) in "
                       "enumerate(zip(forward[::-1], backward)) if f != b) if backward != "
                       "forward[::-1] else None)",
                       "python print('ram of the start', ram() == ram0)", "kill"}));
    EXPECT_NE(out.find("reversed True"), std::string::npos) << out;
    EXPECT_NE(out.find("ram of the start True"), std::string::npos) << out;
    const auto distinct = number_after(out, "distinct states ", 0, 10);
    ASSERT_TRUE(distinct) << out;
    EXPECT_EQ(distinct->first, 2001u) << "each step takes time";
}

// The PWT's handler stores the count it measured; going back from the detection stops at that
// store with the value before it, and the last write of the variable names the same store, with
// the source line GDB gives for it. An image without its DWARF (what the stub reads its lines
// from) still names the function, from the symbols, and no line.
TEST_F(GdbReverse, ReverseContinueToAWatchpointStopsAtTheStoreThatLastWroteIt) {
    const std::filesystem::path dir = fresh_dir("last-write-lines");
    const std::string no_dwarf = (dir / "no-dwarf.elf").string();
    ASSERT_EQ(
        run_child({"arm-none-eabi-strip", "--strip-debug", "-o", no_dwarf, firmware_image_path()},
                  std::chrono::seconds(30))
            .exit_status,
        0);
    for (const bool lines : {true, false}) {
        SCOPED_TRACE(lines ? "the image as built" : "without DWARF");
        const std::string out = gdb_session(
            kPicosPerSecond,
            {"watch negative_pulse", "continue", "monitor last-write &negative_pulse",
             "reverse-continue", "print negative_pulse", "print/x $pc", "info line *$pc", "kill"},
            BoardHistory::kDefaultBudget, lines ? firmware_image_path() : no_dwarf);
        EXPECT_NE(out.find("Old value = 0\nNew value = 868"), std::string::npos) << out;
        EXPECT_NE(out.find("Old value = 868\nNew value = 0"), std::string::npos) << out;
        EXPECT_NE(out.find("$1 = 0\n"), std::string::npos) << out;
        const auto store = number_after(out, "$2 = 0x", 0, 16);
        const auto writer = number_after(out, "by pc 0x", 0, 16);
        ASSERT_TRUE(store && writer) << out;
        EXPECT_EQ(store->first, writer->first) << out;
        // GDB's line of the store, its file as the line table names it ("../../x.cpp").
        std::smatch gdb_line;
        ASSERT_TRUE(std::regex_search(out, gdb_line,
                                      std::regex(R"re(Line (\d+) of "(?:\.\./)*([^"]+)")re")))
            << out;
        EXPECT_TRUE(gdb_line[2].str().ends_with("/kea128_it.cpp")) << out;
        std::smatch named;
        ASSERT_TRUE(std::regex_search(
            out, named,
            std::regex(
                R"re(by pc 0x[0-9a-f]+ \(in PWT_IRQHandler\+0x[0-9a-f]+\)(, (\S+):(\d+))? at \d)re")))
            << out;
        if (lines) {
            EXPECT_TRUE(named[2].str().ends_with(gdb_line[2].str())) << out;
            EXPECT_EQ(named[3].str(), gdb_line[1].str()) << out;
        } else {
            EXPECT_FALSE(named[1].matched) << out;
        }
    }
}

// A peripheral register's last write, found as a RAM variable's; and what a bad request says.
TEST_F(GdbReverse, LastWriteOfAPeripheralRegisterNamesItsStoreAndBadRequestsSayWhy) {
    const std::string out = gdb_session(
        kPicosPerSecond, {"break UART_Init", "continue", "finish", "monitor last-write 0x4006c003",
                          "monitor last-write nosuch", "monitor last-write 0x1ffff00a 0",
                          "monitor goto banana", "monitor goto instruction 12x", "kill"});
    // UART_Init sets C2 last: the transmitter and receiver on (TE and RE, 0x0c).
    EXPECT_NE(out.find("last write to 0x4006c003 (UART2_C2), 1 bytes, before now: 0xc (1 bytes "
                       "at 0x4006c003) by pc 0x"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("(in UART_Init+"), std::string::npos) << out;
    for (const char* said :
         {"last-write: 'nosuch' is neither an address nor a symbol", "last-write: bad size '0'",
          "goto: 'banana' is neither a time (2.5ms) nor 'instruction N'",
          "goto: bad instruction count '12x'"})
        EXPECT_NE(out.find(said), std::string::npos) << said << " in\n" << out;
}

// Around the PWT's interrupt: back from its handler's first instruction over the entry into
// Thread mode, forward over the handler's return, then all of it back again.
TEST_F(GdbReverse, StepsBackOverAnInterruptEntryAndReturnRetraceTheForwardStates) {
    const std::string out = gdb_session(
        kPicosPerSecond,
        with_recorder({"break PWT_IRQHandler", "continue", "delete",
                       "python before = walk('reverse-stepi', 30)",
                       "python forward = walk('stepi', 120)",
                       "python backward = walk('reverse-stepi', 120)",
                       "python print('entry retraced', forward[:31] == before[::-1])",
                       "python print('reversed', backward == forward[::-1])",
                       "python print('modes', sorted(set(int(s.split()[16], 16) & 0x3f for s in "
                       "forward)))",
                       "kill"}));
    EXPECT_NE(out.find("entry retraced True"), std::string::npos) << out;
    EXPECT_NE(out.find("reversed True"), std::string::npos) << out;
    // Thread mode (0) and the PWT's handler (IRQ 29 is exception 45, 0x2d) both lie in it.
    EXPECT_NE(out.find("modes [0, 45]"), std::string::npos) << out;
}

// The delay arms SysTick for slices of its period; each reload raises its exception. Back from
// the second hit to the first: the same moment as forward, and forward again the second's.
TEST_F(GdbReverse, ReverseContinueOverASysTickReloadFindsTheHitBeforeAtItsMoment) {
    const std::string out =
        gdb_session(2 * kPicosPerSecond, {"break SysTick_Handler", "continue", "monitor time",
                                          "continue", "monitor time", "reverse-continue",
                                          "monitor time", "continue", "monitor time", "kill"});
    const auto times = monitor_times(out);
    ASSERT_EQ(times.size(), 4u) << out;
    EXPECT_GT(times[1].ps, times[0].ps);
    EXPECT_EQ(times[2].ps, times[0].ps);
    EXPECT_EQ(times[2].instructions, times[0].instructions);
    EXPECT_EQ(times[3].ps, times[1].ps);
    EXPECT_EQ(times[3].cycles, times[1].cycles);
}

TEST_F(GdbReverse, ReverseFinishLeavesUartSendDataForItsCaller) {
    const std::string out = gdb_session(
        kPicosPerSecond, {"break UART_SendData", "continue", "reverse-finish", "bt 1", "kill"});
    // The first call echoes the detection character. The source's path is as the image was
    // built: absolute, or relative where the compiler was given a relative one.
    EXPECT_TRUE(std::regex_search(
        out,
        std::regex(R"(#0  UART2_IRQHandler \(\) at \S*firmware/Source/src/kea128_it\.cpp:61)")))
        << out;
}

// A reverse continue with nothing set goes to the oldest moment held; from there, and from the
// start of the history, GDB's "no more history" stop, not an error. (Dropping the oldest
// snapshots: board/board_history_test.cpp.)
TEST_F(GdbReverse, TheOldestMomentHeldIsTheEndOfHistoryForGdb) {
    const std::string out =
        gdb_session(3 * kPicosPerSecond,
                    {"reverse-stepi", "monitor time", "break SysTick_Handler", "ignore 1 4",
                     "continue", "delete", "monitor history", "reverse-continue", "monitor time",
                     "reverse-stepi", "monitor time", "kill"},
                    std::size_t{1} << 20);
    const auto times = monitor_times(out);
    ASSERT_EQ(times.size(), 3u) << out;
    EXPECT_EQ(times[0].ps, 0u) << "at reset, the start of the history";
    const auto from = number_after(out, "(instruction ", 0, 10);
    ASSERT_TRUE(from) << out;
    EXPECT_EQ(times[1].instructions, from->first) << out;
    EXPECT_EQ(times[2].ps, times[1].ps) << "no step back from the oldest moment";
    std::size_t stops = 0;
    for (std::size_t at = out.find("No more reverse-execution history."); at != std::string::npos;
         at = out.find("No more reverse-execution history.", at + 1))
        ++stops;
    EXPECT_EQ(stops, 3u) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
}

}  // namespace
}  // namespace vboard::test
