// The core's read of a register block (Device::core_read) answers in one call what
// read_is_repeatable, asked before the read, and the read itself answer: on two boards set up
// alike, each register of every block is read one way on one board and the other way on the
// other, and the answers, the diagnostics and what a peek sees afterwards must all agree.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board_fixture.h"

namespace vboard::test {
namespace {

// A byte received on UART2 (RDRF, and the clear that reads arm) and the host sending more at
// the UART's rate (frames that the receiver samples lazily), the PWT measuring the line, and
// every other block's clock gate off, so that their reads are refused.
void set_up(Board& b) {
    b.sim().write(kSimScgc, 4, Sim::kScgcUart2 | Sim::kScgcPwt);
    b.uart2().write(uart_reg::kBDL, 1, 11);  // 20 MHz / (16 x 11): 113,636 Bd
    b.uart2().write(uart_reg::kC2, 1, uart_bits::kC2Re | uart_bits::kC2Te);
    b.uart2().inject_received(0x5A);
    b.pwt().write(0, 4, Pwt::kPwten | Pwt::kPwtie);
    idle_for(b, ms(1));
    b.host().send("ABCDEFGHIJ");
}

constexpr std::uint32_t kSweep = 0x40;  // past the registers of the larger blocks

struct Answer {
    std::uint32_t value;
    bool taken;
    bool repeatable;
    bool operator==(const Answer&) const = default;
};

// Every aligned access of 1, 2 and 4 bytes in the first kSweep bytes of each block, each
// access twice (the second read after the first's effects).
std::vector<Answer> sweep(Board& b, bool in_one_call) {
    std::vector<Answer> answers;
    for (const PeripheralSite& site : b.chip().sites()) {
        for (unsigned size : {1u, 2u, 4u}) {
            for (std::uint32_t offset = 0; offset < std::min(site.size, kSweep); offset += size) {
                for (int k = 0; k < 2; ++k) {
                    if (in_one_call) {
                        const CoreRead r = site.model.core_read(offset, size);
                        answers.push_back({r.value, r.taken, r.repeatable});
                    } else {
                        const bool repeatable = site.model.read_is_repeatable(offset, size);
                        const auto value = site.model.read(offset, size);
                        answers.push_back({value.value_or(0), value.has_value(), repeatable});
                    }
                }
            }
        }
    }
    return answers;
}

std::vector<std::string> diagnostics_of(Board& b) {
    std::vector<std::string> texts;
    for (const Diagnostic& d : b.diagnostics().all())
        texts.push_back(d.text);
    return texts;
}

std::vector<std::optional<std::uint32_t>> peeks(Board& b) {
    std::vector<std::optional<std::uint32_t>> seen;
    for (const PeripheralSite& site : b.chip().sites()) {
        for (std::uint32_t offset = 0; offset < std::min(site.size, kSweep); ++offset)
            seen.push_back(site.model.peek(offset, 1));
    }
    return seen;
}

TEST(CoreRead, AnswersAsRepeatableThenRead) {
    Board one_call, two_calls;
    set_up(one_call);
    set_up(two_calls);
    bool mid_frame = false;
    for (int round = 0; round < 40; ++round) {
        mid_frame |= (*one_call.uart2().peek(uart_reg::kS2, 1) & uart_bits::kS2Raf) != 0;
        const std::vector<Answer> answers = sweep(one_call, true);
        EXPECT_EQ(answers, sweep(two_calls, false)) << "round " << round;
        EXPECT_EQ(diagnostics_of(one_call), diagnostics_of(two_calls)) << "round " << round;
        EXPECT_EQ(peeks(one_call), peeks(two_calls)) << "round " << round;
        // Reads of both kinds, taken and refused, repeatable and not, are in the sweep.
        for (bool taken : {false, true}) {
            for (bool repeatable : {false, true}) {
                EXPECT_TRUE(std::any_of(answers.begin(), answers.end(),
                                        [&](const Answer& a) {
                                            return a.taken == taken &&
                                                   (!taken || a.repeatable == repeatable);
                                        }))
                    << "taken " << taken << " repeatable " << repeatable;
            }
        }
        // A part of a frame on, not a whole number of bits.
        idle_for(one_call, us(23));
        idle_for(two_calls, us(23));
    }
    EXPECT_TRUE(mid_frame);
}

// A block's clock gate reads SIM_SCGC itself: it follows the register through its writes, a
// snapshot's restore and the chip's reset.
TEST(CoreRead, GateFollowsScgc) {
    Board b;
    Pwt& pwt = b.pwt();
    const auto taken = [&] { return pwt.core_read(0, 4).taken; };
    EXPECT_FALSE(taken());  // off from reset
    b.sim().write(kSimScgc, 4, Sim::kScgcReset | Sim::kScgcPwt);
    EXPECT_TRUE(taken());
    const MachineSnapshot open = b.machine().save();
    b.sim().write(kSimScgc, 4, Sim::kScgcReset);
    EXPECT_FALSE(taken());
    b.machine().restore(open);
    EXPECT_TRUE(taken());
    b.reset();
    EXPECT_FALSE(taken());
    EXPECT_TRUE(has_diagnostic(b, "read of PWT+0x0 with its clock gate off"));
}

}  // namespace
}  // namespace vboard::test
