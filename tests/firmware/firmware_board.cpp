#include "firmware_board.h"

#include <fmt/format.h>

#include "board/register_names.h"

namespace vboard::test {

std::string firmware_image_path() {
    return VBOARD_FIRMWARE_DIR "/autobaud.elf";
}

namespace {

std::string name_of(std::uint32_t address) {
    std::string name = register_name(address);
    return name.empty() ? fmt::format("0x{:08X}", address) : name;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Access& a) {
    os << fmt::format("{}{} {} 0x{:X}", a.kind, a.bits, a.reg, a.value);
    if (a.count != 1)
        os << fmt::format(" (x{})", a.count);
    return os;
}

std::ostream& operator<<(std::ostream& os, const Expected& e) {
    os << e.kind << e.bits << ' ' << e.reg << ' ';
    if (e.value)
        os << fmt::format("0x{:X}", *e.value);
    else
        os << "(any)";
    if (!e.count)
        os << " (polled)";
    else if (*e.count != 1)
        os << fmt::format(" (x{})", *e.count);
    return os;
}

bool operator==(const Access& actual, const Expected& expected) {
    return actual.kind == expected.kind && actual.bits == expected.bits &&
           actual.reg == expected.reg && (!expected.value || actual.value == *expected.value) &&
           (!expected.count || actual.count == *expected.count);
}

FirmwareTest::FirmwareTest(HostLineRate host_rate) : board_(host_rate) {
    board_.load(firmware_image_path());
}

void FirmwareTest::run_to_main() {
    const RunResult r = harness_.run_to("main");
    ASSERT_EQ(r.reason, StopReason::Address) << r.message;
}

std::uint32_t FirmwareTest::call(std::string_view function,
                                 std::initializer_list<std::uint32_t> args) {
    const CallResult r = harness_.call(function, args);
    EXPECT_TRUE(r.returned()) << function << ": " << r.run.message;
    return r.r0;
}

void FirmwareTest::mark() {
    mark_ = board_.machine().access_log().records().size();
}

std::vector<Access> FirmwareTest::accesses() {
    std::vector<Access> out;
    const auto& records = board_.machine().access_log().records();
    for (std::size_t i = mark_; i < records.size(); ++i) {
        const AccessRecord& r = records[i];
        if (r.watch)
            continue;
        out.push_back({r.write ? 'W' : 'R', r.size * 8u, name_of(r.address), r.value, r.count});
    }
    return out;
}

}  // namespace vboard::test
