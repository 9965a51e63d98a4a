#pragma once

// The real firmware image on the virtual board, for tests that run its functions by name and
// compare the register accesses they make with the sequence the firmware must make.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "chip/chip_test_support.h"
#include "harness/harness.h"

namespace vboard::test {

// Path of build/firmware/autobaud.elf.
std::string firmware_image_path();

// One logged register access as a test reads it: R or W, width in bits, the register's name
// under the device header's names (or its address in hex; a watched RAM variable by the name of
// its watch), the value, how many times in a row the same read was made (a poll), and when the
// (first) access was made.
struct Access {
    char kind = 'R';
    unsigned bits = 32;
    std::string reg;
    std::uint32_t value = 0;
    std::uint64_t count = 1;
    Picos at = 0;
    std::uint64_t cycle = 0;
};
std::ostream& operator<<(std::ostream& os, const Access& a);

// What an access must be; a value of nullopt accepts any value, a count of nullopt any count.
struct Expected {
    char kind;
    unsigned bits;
    std::string reg;
    std::optional<std::uint32_t> value;
    std::optional<std::uint64_t> count = 1;
};
std::ostream& operator<<(std::ostream& os, const Expected& e);
bool operator==(const Access& actual, const Expected& expected);

inline Expected R8(std::string reg, std::optional<std::uint32_t> v = {}) {
    return {'R', 8, reg, v};
}
inline Expected W8(std::string reg, std::uint32_t v) {
    return {'W', 8, reg, v};
}
inline Expected W16(std::string reg, std::uint32_t v) {
    return {'W', 16, reg, v};
}
inline Expected R32(std::string reg, std::optional<std::uint32_t> v = {}) {
    return {'R', 32, reg, v};
}
inline Expected W32(std::string reg, std::uint32_t v) {
    return {'W', 32, reg, v};
}
// One or more reads in a row of the same value: a poll.
inline Expected Poll8(std::string reg, std::optional<std::uint32_t> v = {}) {
    return {'R', 8, reg, v, std::nullopt};
}

// UART_InitTypeDef as kea128_uart.h lays it out: a 32-bit rate, then five 16-bit fields.
struct UartInitRecord {
    std::uint32_t UART_BaudRate;
    std::uint16_t UART_WordLength;
    std::uint16_t UART_StopBits;
    std::uint16_t UART_Parity;
    std::uint16_t UART_Mode;
    std::uint16_t UART_PIN;
};
static_assert(sizeof(UartInitRecord) == 16 && offsetof(UartInitRecord, UART_PIN) == 12);

// A board with the firmware image loaded and reset, the harness that drives it, and the
// register-access log read as Accesses. The host terminal on UART2's line runs at `host_rate`.
class FirmwareTest : public ::testing::Test {
  protected:
    explicit FirmwareTest(HostLineRate host_rate = {});
    // With VBOARD_COVERAGE_DIR set (`make coverage`), writes what the test ran of the image
    // there as an lcov tracefile of its own, SUITE.TEST.info.
    ~FirmwareTest() override;

    // Runs the reset path to the first instruction of main (RAM initialised, clocks set).
    void run_to_main();
    // Calls a firmware function by name; fails the test unless it returns within max_duration.
    std::uint32_t call(std::string_view function, std::initializer_list<std::uint32_t> args = {},
                       Picos max_duration = kPicosPerSecond);

    // Forgets the accesses logged so far: accesses() then holds only what follows.
    void mark();
    // The register accesses logged since the last mark() (watched RAM variables left out).
    std::vector<Access> accesses();
    // The same, with the accesses to watched RAM variables among them.
    std::vector<Access> accesses_and_watches();
    // The register accesses since the last mark() to the registers whose names begin with one
    // of the prefixes ("PIT_", "GPIOA_PTOR").
    std::vector<Access> accesses(std::initializer_list<std::string_view> prefixes);

    // Runs the board until an access for which `stop` holds has been made; the run ends after
    // the instruction that made it. Returns that access's number k as Harness::at_access counts
    // from the start of the run; fails the test and returns 0 when the time limit comes first.
    std::uint64_t run_to_access(std::function<bool(const AccessRecord&)> stop,
                                Picos max_duration = kPicosPerSecond);
    // Lets `ms` milliseconds of simulated time pass with the core waiting in the firmware's
    // delay_ms; enabled interrupts are taken meanwhile, and its SysTick accesses are logged.
    void wait_ms(std::uint16_t ms);
    // What the board has reported so far (a gated access, a lost byte, ...).
    std::vector<std::string> diagnostics();
    // Places `text` with its terminating zero below the stack for the next call.
    std::uint32_t place_string(std::string_view text);

    Board board_;
    Harness harness_{board_.machine()};

  private:
    std::vector<Access> logged(bool with_watches);

    std::size_t mark_ = 0;
    const RunRecording* coverage_ = nullptr;
    std::string coverage_dir_;
};

}  // namespace vboard::test
