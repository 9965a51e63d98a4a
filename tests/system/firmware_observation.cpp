/*
 * Plays a scripted scenario on a board running the firmware image and flattens what came of it
 * into plain values, so that two runs can be compared. run_scenario sets up the recording and line
 * faults before the first step, plays the steps, runs on for a fixed time and only then collects
 * the state. expect_same takes two such results and reports where they differ.
 */
#include "system/firmware_observation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "firmware/firmware_board.h"

namespace vboard::test {

namespace {

// Registers that read the timers' counters and the receivers' flags: a part left anywhere
// else than the run left it shows here.
struct Peek {
    std::uint32_t address;
    unsigned size;
};
constexpr Peek kPeeks[] = {
    {0x40033000, 4}, {0x40033004, 4},  // PWT_R1, PWT_R2 (its counter)
    {0xE000E010, 4}, {0xE000E018, 4},  // SYST_CSR, SYST_CVR
    {0x40037104, 4}, {0x40037114, 4},  // PIT_CVAL0, PIT_CVAL1
    {0x40052002, 1}, {0x40052003, 1},  // WDOG_CNTH, WDOG_CNTL
    {0x4006C004, 1}, {0x4006C005, 1},  // UART2_S1, UART2_S2
};

}  // namespace

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

Observed run_scenario(Board& board, const Scenario& s) {
    Machine& m = board.machine();
    board.load(firmware_image_path());
    m.access_log().set_recording(s.recording);
    board.line_faults().hold(s.holds);
    board.line_faults().add_noise(s.noise, board.host().bit_time_ps());
    for (const Step& step : s.steps) {
        board.host().wait(step.wait);
        // A step with nothing to send is a pure wait.
        if (!step.send.empty()) {
            board.host().send(step.send, step.gap);
        }
    }
    // Counted from the clock as the steps leave it, not from reset.
    const Picos end = m.now() + s.run_for;
    while (m.now() < end) {
        // Slice 0 asks for the whole stretch in one call. Otherwise min cuts the last slice short:
        // run_for 10 with slice 4 asks for 4, 8, then 10.
        board.run_until(s.slice == 0 ? end : std::min(end, m.now() + s.slice));
    }
    Observed o;
    for (const AccessRecord& r : m.access_log().records()) {
        o.log.push_back(format_access(r));
    }
    for (const HostReceivedByte& b : board.host().received()) {
        // The times are part of the text, so the same byte at another moment counts as a
        // difference.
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
    o.regs = m.registers();
    // Sized first, because read_bytes fills the buffer it is given.
    o.ram.resize(kRamSize);
    m.read_bytes(kRamBase, o.ram);
    for (const Peek& p : kPeeks) {
        o.registers.push_back(m.peek(p.address, p.size));
    }
    o.events = m.scheduler().events_fired();
    o.next_due = m.scheduler().next_due();
    o.period_jumps = m.fast_forward_stats().period_jumps;
    o.skipped_periods = m.fast_forward_stats().skipped_periods;
    return o;
}

// The event count, next due time and fast-forward counts are not compared, so runs differing only
// in those pass.
void expect_same(const Observed& a, const Observed& b) {
    EXPECT_EQ(a.now, b.now);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.instructions, b.instructions);
    EXPECT_EQ(a.logged, b.logged);
    EXPECT_EQ(a.received, b.received);
    EXPECT_EQ(a.diagnostics, b.diagnostics);
    EXPECT_TRUE(a.regs == b.regs);
    EXPECT_TRUE(a.ram == b.ram);
    EXPECT_EQ(a.registers, b.registers);
    // Stops here on unequal lengths, which keeps the index below valid for both logs.
    ASSERT_EQ(a.log.size(), b.log.size());
    for (std::size_t i = 0; i < b.log.size(); ++i) {
        // Ends at the first differing record, so one divergence does not report every record after
        // it.
        ASSERT_EQ(a.log[i], b.log[i]) << "record " << i;
    }
}

}  // namespace vboard::test
