// The sweep's progress on stderr: a bar redrawn in place on a terminal, count lines otherwise.

#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/sweep_progress.h"

namespace vboard::test {
namespace {

// Reads the descriptor directly, past any stdio buffer, until read returns 0 or fails. A temporary
// file ends with 0; on Linux a pty's controller fails with EIO once the terminal side is closed,
// so both end the loop.
std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// The expected lines step by 25/10 rounded up, 3, and the last point is printed although 25 is no
// multiple of 3.
TEST(SweepProgress, CountLinesEveryTenthWhenNotATerminal) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    SweepProgress progress(file, 25);
    for (std::size_t done = 1; done <= 25; ++done)
        progress.update(done);
    // Flushes the buffered lines and moves the descriptor's offset back to 0, where drain starts
    // reading.
    std::rewind(file);
    EXPECT_EQ(drain(fileno(file)),
              "vboard sweep: 3/25 points\nvboard sweep: 6/25 points\nvboard sweep: 9/25 points\n"
              "vboard sweep: 12/25 points\nvboard sweep: 15/25 points\n"
              "vboard sweep: 18/25 points\nvboard sweep: 21/25 points\n"
              "vboard sweep: 24/25 points\nvboard sweep: 25/25 points\n");
    std::fclose(file);
}

// What a progress of `total` points shows on a terminal (a pseudo-terminal) after `steps`.
template <class Steps>
std::string on_a_terminal(std::size_t total, Steps steps) {
    int controller = -1, terminal = -1;
    if (openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    std::FILE* out = fdopen(terminal, "w");
    {
        SweepProgress progress(out, total);
        steps(progress);
    }
    std::fclose(out);
    const std::string shown = drain(controller);
    close(controller);
    return shown;
}

TEST(SweepProgress, BarRedrawnInPlaceOnATerminal) {
    const std::string shown = on_a_terminal(4, [](SweepProgress& progress) {
        for (std::size_t done = 1; done <= 4; ++done)
            progress.update(done);
    });
    const std::string bar = std::string("\rvboard sweep: [") + std::string(20, '#') +
                            std::string(20, '.') + "] 2/4 points";
    EXPECT_NE(shown.find(bar), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with("] 4/4 points\r\n")) << shown;  // the terminal's ONLCR
    EXPECT_EQ(shown.find("vboard sweep: 1/4 points\n"), std::string::npos);
}

// A sweep stopped before its end ends the bar's line, so that its last line stands alone; the
// count lines are whole lines already.
TEST(SweepProgress, StopEndsTheBarsLine) {
    const std::string shown = on_a_terminal(4, [](SweepProgress& progress) {
        progress.update(1);
        progress.stop();
    });
    EXPECT_TRUE(shown.ends_with("] 1/4 points\r\n")) << shown;

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    SweepProgress plain(file, 20);
    plain.update(2);
    plain.stop();
    std::rewind(file);
    EXPECT_EQ(drain(fileno(file)), "vboard sweep: 2/20 points\n");
    std::fclose(file);
}

}  // namespace
}  // namespace vboard::test
