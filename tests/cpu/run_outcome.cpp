/*
 * Copies a machine's registers, RAM, time, counters and access log into a plain value, then
 * compares two such values field by field, so the machines themselves are not needed for the
 * comparison.
 */
#include "run_outcome.h"

#include <gtest/gtest.h>

namespace vboard::test {

RunOutcome outcome_of(Machine& m, const RunResult& result) {
    RunOutcome o;
    o.result = result;
    o.regs = m.registers();
    o.ram.resize(kRamSize);
    m.read_bytes(kRamBase, o.ram);
    o.now = m.now();
    o.cycles = m.clock().cycles();
    o.instructions = m.clock().instructions();
    o.log = m.access_log().records();
    o.logged = m.access_log().total();
    return o;
}

void expect_same_outcome(const RunOutcome& a, const RunOutcome& b) {
    EXPECT_EQ(a.result.reason, b.result.reason) << a.result.message;
    EXPECT_EQ(a.result.message, b.result.message);
    EXPECT_TRUE(a.regs == b.regs);
    EXPECT_EQ(a.ram, b.ram);
    EXPECT_EQ(a.now, b.now);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.instructions, b.instructions);
    EXPECT_EQ(a.logged, b.logged);
    // Fatal, unlike the checks above: the loop indexes both logs up to a's size, so a length
    // mismatch has to leave the function here.
    ASSERT_EQ(a.log.size(), b.log.size());
    for (std::size_t i = 0; i < a.log.size(); ++i) {
        EXPECT_TRUE(a.log[i].same_access(b.log[i]))
            << i << ": " << format_access(a.log[i]) << " / " << format_access(b.log[i]);
        EXPECT_EQ(a.log[i].count, b.log[i].count) << i;
    }
}

}  // namespace vboard::test
