#include "system_board.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "chip/clock_phase.h"

namespace vboard::test {

std::string main_text(unsigned passes) {
    std::string text{kBannerLine};
    text += kCreditLine;
    for (unsigned k = 0; k < passes; ++k) {
        text += kBanner;
        text += kCreditLine;
    }
    return text;
}

std::string overrun(std::uint8_t byte) {
    return fmt::format("UART2: receive overrun: byte 0x{:02X} lost (RDRF still set)", byte);
}

std::string detection_overrun(std::uint8_t byte) {
    return fmt::format(
        "UART2: receive overrun before the rate was set (BDL at reset): byte 0x{:02X} lost "
        "(RDRF still set)",
        byte);
}

std::uint16_t pwt_count(Picos enabled, Picos fall, Picos rise) {
    // The timer clock of 40 MHz divided by 2^PRE, PRE 1.
    const ClockPhase clock{enabled, 40'000'000, 2};
    return static_cast<std::uint16_t>(clock.edges_until(rise) - clock.edges_until(fall));
}

SystemTest::SystemTest(HostLineRate host_rate) : FirmwareTest(host_rate) {}

void SystemTest::host_sends(std::string_view text, Picos after, Picos gap) {
    if (after != 0)
        board_.host().wait(after);
    board_.host().send(text, gap);
}

void SystemTest::host_sends(const std::vector<std::uint8_t>& bytes, Picos after, Picos gap) {
    if (after != 0)
        board_.host().wait(after);
    board_.host().send(bytes, gap);
}

void SystemTest::run_until(Picos t) {
    const RunResult r = board_.run_until(t);
    ASSERT_EQ(r.reason, StopReason::TimeReached) << r.message;
}

std::uint32_t SystemTest::run_to_uart_init() {
    const RunResult r = board_.run_to("UART_Init", 2 * kPicosPerSecond);
    EXPECT_EQ(r.reason, StopReason::Address) << r.message;
    // UART_Init(UART2, &config): the record's first word is the rate.
    return board_.machine().read32(board_.machine().reg(1));
}

std::uint64_t SystemTest::find_access(const std::function<bool(const AccessRecord&)>& match,
                                      Picos within) {
    const MachineSnapshot snapshot = board_.save();
    const auto line = line_.edges;
    std::array<std::vector<std::pair<Picos, bool>>, 4> ptc;
    for (unsigned p = 0; p < 4; ++p)
        ptc[p] = ptc_[p].edges;
    const std::uint64_t found = run_to_access(match, within);
    board_.restore(snapshot);
    line_.edges = line;
    for (unsigned p = 0; p < 4; ++p)
        ptc_[p].edges = ptc[p];
    return found;
}

std::vector<std::uint8_t> SystemTest::host_values() {
    std::vector<std::uint8_t> values;
    for (const HostReceivedByte& b : board_.host().received())
        values.push_back(b.value);
    return values;
}

::testing::AssertionResult SystemTest::host_decoded_exactly(const UartTraffic& t) {
    const std::vector<std::uint8_t> heard = host_values();
    ::testing::StringMatchResultListener why;
    if (!::testing::ExplainMatchResult(::testing::ElementsAreArray(t.written), heard, &why)) {
        return ::testing::AssertionFailure()
               << "the host decoded " << ::testing::PrintToString(heard) << ", " << why.str();
    }
    if (board_.host().framing_errors() != 0) {
        return ::testing::AssertionFailure()
               << "the host saw " << board_.host().framing_errors() << " framing errors";
    }
    return ::testing::AssertionSuccess();
}

EchoClassifier::Kind EchoClassifier::classify(const AccessRecord& r) {
    if (r.watch)
        return Kind::Other;
    const std::string name = machine_.register_name(r.address);
    if (name == "UART2_D") {
        const bool echo = after_data_read_;
        after_data_read_ = !r.write;
        if (r.write)
            return echo ? Kind::EchoWrite : Kind::MainWrite;
    } else if (name.starts_with("UART2_") && name != "UART2_S1") {
        after_data_read_ = false;
    }
    return Kind::Other;
}

UartTraffic SystemTest::uart2_traffic() {
    UartTraffic t;
    EchoClassifier classifier(board_.machine());
    for (const AccessRecord& r : board_.machine().access_log().records()) {
        const EchoClassifier::Kind kind = classifier.classify(r);
        if (kind == EchoClassifier::Kind::Other)
            continue;
        const auto value = static_cast<std::uint8_t>(r.value);
        const bool echo = kind == EchoClassifier::Kind::EchoWrite;
        if (echo) {
            t.echoes.push_back(value);
        } else {
            t.main.push_back(static_cast<char>(value));
            t.main_index.push_back(t.writes.size());
        }
        t.writes.push_back({value, r.at, echo});
        t.written.push_back(value);
    }
    return t;
}

std::vector<AccessRecord> SystemTest::records_of(std::string_view reg) {
    std::vector<AccessRecord> out;
    for (const AccessRecord& r : board_.machine().access_log().records()) {
        if (!r.watch && board_.machine().register_name(r.address) == reg)
            out.push_back(r);
    }
    return out;
}

}  // namespace vboard::test
