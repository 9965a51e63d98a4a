// The CPU test programs stepped one instruction at a time under QEMU's GDB stub (the
// reference, a Cortex-M0) and under the board's, with the core registers compared after
// every step.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "child_process.h"
#include "debugged_board.h"
#include "rsp_client.h"
#include "serve/rsp_packet.h"

namespace vboard::test {
namespace {

constexpr const char* kQemu = "qemu-system-arm";
constexpr int kSteps = 3000;
// BKPT 0xAB with these operations in r0: semihosting writes of a character and a string.
constexpr std::uint32_t kSysWritec = 0x03, kSysWrite0 = 0x04;

// r0..r15 and xPSR, where each stub's `g` reply has them: r0..r15 first in both, xPSR after
// them on the board and after QEMU's eight legacy FPA registers (12 bytes each) and FPS.
constexpr std::size_t kCompared = 17;
constexpr std::size_t kBoardXpsr = 16 * 4;
constexpr std::size_t kQemuXpsr = 16 * 4 + 8 * 12 + 4;
constexpr std::array<const char*, kCompared> kNames = {"r0",  "r1", "r2", "r3", "r4",  "r5",
                                                       "r6",  "r7", "r8", "r9", "r10", "r11",
                                                       "r12", "sp", "lr", "pc", "xpsr"};

using Registers = std::array<std::uint32_t, kCompared>;

std::uint32_t word_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (unsigned k = 0; k < 4; ++k)
        value |= std::uint32_t{static_cast<std::uint8_t>(bytes[offset + k])} << (8 * k);
    return value;
}

// The `g` reply's bytes, and the registers compared.
std::optional<std::string> all_registers(RspClient& client, std::size_t xpsr_offset) {
    const auto reply = client.ask("g");
    auto bytes = reply ? from_hex(*reply) : std::nullopt;
    if (!bytes || bytes->size() < xpsr_offset + 4)
        return std::nullopt;
    return bytes;
}

std::optional<Registers> registers(RspClient& client, std::size_t xpsr_offset) {
    const auto bytes = all_registers(client, xpsr_offset);
    if (!bytes)
        return std::nullopt;
    Registers values{};
    for (std::size_t i = 0; i < 16; ++i)
        values[i] = word_at(*bytes, 4 * i);
    values[16] = word_at(*bytes, xpsr_offset);
    return values;
}

// A free loopback port, for QEMU (whose command line wants one).
std::uint16_t free_port() {
    TcpEndpoint any;
    Board scratch;
    GdbServer probe(scratch, any, false);
    return probe.port();
}

// The programs whose every instruction runs the same under both: no timers, no faults.
class SteppedLikeQemu : public testing::TestWithParam<std::string> {};

TEST_P(SteppedLikeQemu, RegistersAfterEveryStep) {
    if (find_on_path(kQemu).empty())
        GTEST_SKIP() << kQemu << " is not installed";
    const std::string elf = cpu_program_elf(GetParam());
    const std::uint16_t qemu_port = free_port();
    BackgroundChild qemu({kQemu, "-M", "microbit", "-nodefaults", "-display", "none", "-monitor",
                          "none", "-serial", "none", "-semihosting-config",
                          "enable=on,target=native", "-S", "-gdb",
                          fmt::format("tcp:127.0.0.1:{}", qemu_port), "-kernel", elf});
    ASSERT_TRUE(qemu.started());
    RspClient reference(qemu_port);
    ASSERT_TRUE(reference.connected());

    DebuggedBoard debugged(elf, kPicosPerSecond);
    const std::uint32_t entry = debugged.board().machine().symbol_address("test_main");
    debugged.start();
    RspClient board(debugged.port());
    ASSERT_TRUE(board.connected());

    // The start-up code differs on purpose (it stops the SKEAZ128's watchdog, which the
    // microbit has not) and the flags are UNKNOWN at reset: both run to test_main, where
    // QEMU takes the board's registers.
    for (RspClient* stub : {&reference, &board}) {
        ASSERT_TRUE(stub->ask("?").has_value());
        ASSERT_EQ(stub->ask(fmt::format("Z0,{:x},2", entry)), "OK");
        const auto stop = stub->ask("c");
        ASSERT_TRUE(stop && stop->starts_with("T05")) << (stop ? *stop : "no reply");
        ASSERT_EQ(stub->ask(fmt::format("z0,{:x},2", entry)), "OK");
    }
    auto qemu_registers = all_registers(reference, kQemuXpsr);
    const auto board_registers = all_registers(board, kBoardXpsr);
    ASSERT_TRUE(qemu_registers && board_registers);
    qemu_registers->replace(0, 16 * 4, *board_registers, 0, 16 * 4);
    qemu_registers->replace(kQemuXpsr, 4, *board_registers, kBoardXpsr, 4);
    ASSERT_EQ(reference.ask("G" + to_hex(*qemu_registers)), "OK");
    for (int step = 0; step <= kSteps; ++step) {
        const auto want = registers(reference, kQemuXpsr);
        const auto got = registers(board, kBoardXpsr);
        ASSERT_TRUE(want && got) << "registers unreadable after step " << step;
        for (std::size_t i = 0; i < kCompared; ++i) {
            ASSERT_EQ((*got)[i], (*want)[i]) << kNames[i] << " after step " << step << " (pc 0x"
                                             << std::hex << (*want)[15] << ")";
        }
        const auto instruction = board.ask(fmt::format("m{:x},2", (*got)[15]));
        ASSERT_TRUE(instruction.has_value());
        const bool writes_text =
            *instruction == "abbe" && ((*got)[0] == kSysWritec || (*got)[0] == kSysWrite0);
        const auto qemu_stop = reference.ask("s");
        auto board_stop = board.ask("s");
        ASSERT_TRUE(qemu_stop && board_stop);
        // QEMU's step over a hint that ends its translation block (YIELD, WFE, SEV) runs
        // the next instruction too: the board catches up.
        const bool hint = instruction->ends_with("bf") && instruction->front() != '0';
        if (hint &&
            registers(reference, kQemuXpsr).value()[15] != registers(board, kBoardXpsr).value()[15])
            board_stop = board.ask("s");
        if (writes_text) {
            // SYS_WRITEC and SYS_WRITE0 leave r0 corrupted (QEMU writes 0xdeadbeef into it, the
            // board leaves it): QEMU takes the board's r0.
            auto qemu_after = all_registers(reference, kQemuXpsr);
            const auto board_after = all_registers(board, kBoardXpsr);
            ASSERT_TRUE(qemu_after && board_after);
            qemu_after->replace(0, 4, *board_after, 0, 4);
            ASSERT_EQ(reference.ask("G" + to_hex(*qemu_after)), "OK");
        }
        // A program that exits ends both stubs' targets at the same step.
        ASSERT_EQ(qemu_stop->front() == 'W', board_stop->front() == 'W')
            << "qemu " << *qemu_stop << ", board " << *board_stop << " at step " << step;
        if (board_stop->front() == 'W')
            break;
    }
    board.send_packet("k");
}

INSTANTIATE_TEST_SUITE_P(CpuPrograms, SteppedLikeQemu,
                         testing::Values("alu", "conditions", "control_flow", "memory",
                                         "registers"));

}  // namespace
}  // namespace vboard::test
