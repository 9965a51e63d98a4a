#include "assembler_fixture.h"

namespace vboard::test {
namespace {

TEST_F(MachineTest, RunsToBreakpoint) {
    // movs r0, #5; movs r1, #7; adds r2, r0, r1; bkpt
    const RunResult r = run_code({0x2005, 0x2107, 0x1842, kEnd});
    EXPECT_EQ(r.reason, StopReason::Breakpoint) << r.message;
    EXPECT_EQ(m.reg(2), 12u);
    EXPECT_EQ(m.pc(), kCodeBase + 6);
    EXPECT_EQ(m.now(), 4 * period_of(40'000'000));
}

}  // namespace
}  // namespace vboard::test
