#pragma once

// The firmware image run from reset as a whole, with the host terminal on UART2's line: what
// the host receives and when, the heartbeat pins, the line into the board, and which bytes the
// firmware wrote to UART2_D and from where (main's console or the echo).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chip/chip_test_support.h"
#include "chip/line_waveforms.h"
#include "firmware/firmware_board.h"

namespace vboard::test {

inline constexpr std::string_view kBannerLine = "ORVEL-DK42 \n";
inline constexpr std::string_view kBanner = "ORVEL-DK42 ";
inline constexpr std::string_view kCreditLine = "Orvel Labs auto-baud echo \n";

// When the host sends its first character, and main's wait between two heartbeat passes.
inline constexpr Picos kFirstCharacterAt = ms(10);
inline constexpr Picos kHeartbeat = ms(500);

// The diagnostic of `byte` lost to an overrun of UART2's receiver.
std::string overrun(std::uint8_t byte);
// The same while the receiver still runs at its reset rate (a note: detection's own character).
std::string detection_overrun(std::uint8_t byte);

// What main prints from reset up to and including `passes` passes of its heartbeat loop.
std::string main_text(unsigned passes);

// The count of the PWT's 20 MHz counting clock, started at `enabled`, over a low run of the
// line from `fall` to `rise`: the n a capture of that run measures.
std::uint16_t pwt_count(Picos enabled, Picos fall, Picos rise);

// One write of UART2_D: the byte, its time, and whether the echo handler made it rather than
// main's console output.
struct UartWrite {
    std::uint8_t value;
    Picos at;
    bool echo;
};

// Tells main's writes of UART2_D from the echo's, access by access as they happen: an echo
// follows the handler's read of UART2_D with nothing but reads of UART2_S1 in between.
class EchoClassifier {
  public:
    enum class Kind { Other, MainWrite, EchoWrite };
    explicit EchoClassifier(const Machine& machine) : machine_(machine) {}
    Kind classify(const AccessRecord& r);

  private:
    const Machine& machine_;
    bool after_data_read_ = false;
};

// The writes of UART2_D taken apart: all of them in order, main's text, the echoes, and where
// each byte of main's text is among all writes.
struct UartTraffic {
    std::vector<UartWrite> writes;
    std::vector<std::uint8_t> written;
    std::string main;
    std::vector<std::uint8_t> echoes;
    std::vector<std::size_t> main_index;
};

class SystemTest : public FirmwareTest {
  protected:
    explicit SystemTest(HostLineRate host_rate = {});

    // The host waits `after`, then sends `text`, `gap` between two bytes; steps follow each
    // other in the order they are queued.
    void host_sends(std::string_view text, Picos after = 0, Picos gap = 0);
    void host_sends(const std::vector<std::uint8_t>& bytes, Picos after = 0, Picos gap = 0);
    // Runs the whole board; fails the test unless the run ends at the time limit.
    void run_until(Picos t);
    void run_for(Picos duration) { run_until(board_.machine().now() + duration); }
    // Runs to the call of UART_Init and returns the rate main put in the record it passes.
    std::uint32_t run_to_uart_init();
    // The number k, as Harness::at_access counts from now, of the first access that `match`
    // accepts within `within`; the board and the recorders are put back as they were. Fails the
    // test and returns 0 when no access matches.
    std::uint64_t find_access(const std::function<bool(const AccessRecord&)>& match, Picos within);

    std::string host_text() { return board_.host().received_bytes(); }
    std::vector<std::uint8_t> host_values();
    // Whether the host decoded exactly the bytes of `t` written to UART2_D, in order, each one
    // whole (no framing errors).
    ::testing::AssertionResult host_decoded_exactly(const UartTraffic& t);
    const std::vector<HostReceivedByte>& host_received() { return board_.host().received(); }

    // The writes of UART2_D since reset.
    UartTraffic uart2_traffic();
    // The log's records of one register (by its name) since reset.
    std::vector<AccessRecord> records_of(std::string_view reg);

    // Changes of the host's line into the board (UART2_RX) and of PTC0..PTC3 since reset.
    LineRecorder line_{board_.host_to_board()};
    LineRecorder ptc_[4] = {
        LineRecorder{board_.pin(Port::C, 0)}, LineRecorder{board_.pin(Port::C, 1)},
        LineRecorder{board_.pin(Port::C, 2)}, LineRecorder{board_.pin(Port::C, 3)}};
};

}  // namespace vboard::test
