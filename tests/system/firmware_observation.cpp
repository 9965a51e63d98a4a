#include "system/firmware_observation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "firmware/firmware_board.h"

namespace vboard::test {

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

Observed run_scenario(Board& board, const Scenario& s) {
    Machine& m = board.machine();
    board.load(firmware_image_path());
    board.line_faults().hold(s.holds);
    board.line_faults().add_noise(s.noise, board.host().bit_time_ps());
    for (const Step& step : s.steps) {
        board.host().wait(step.wait);
        if (!step.send.empty()) {
            board.host().send(step.send, step.gap);
        }
    }
    board.run_for(s.run_for);
    Observed o;
    for (const AccessRecord& r : m.access_log().records()) {
        o.log.push_back(format_access(r));
    }
    for (const HostReceivedByte& b : board.host().received()) {
        o.received.push_back(
            fmt::format("0x{:02x} {} {} {}", b.value, b.start, b.received, b.framing_error));
    }
    for (const Diagnostic& d : board.diagnostics().all()) {
        o.diagnostics.push_back(fmt::format("{} {}", d.at, d.text));
    }
    o.now = m.now();
    o.cycles = m.clock().cycles();
    o.instructions = m.clock().instructions();
    o.logged = m.access_log().total();
    return o;
}

void expect_same(const Observed& a, const Observed& b) {
    EXPECT_EQ(a.now, b.now);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.instructions, b.instructions);
    EXPECT_EQ(a.logged, b.logged);
    EXPECT_EQ(a.received, b.received);
    EXPECT_EQ(a.diagnostics, b.diagnostics);
    ASSERT_EQ(a.log.size(), b.log.size());
    for (std::size_t i = 0; i < b.log.size(); ++i) {
        ASSERT_EQ(a.log[i], b.log[i]) << "record " << i;
    }
}

}  // namespace vboard::test
