#include "firmware_board.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "chip/chip_test_support.h"

namespace vboard::test {

std::string firmware_image_path() {
    return VBOARD_FIRMWARE_DIR "/autobaud.elf";
}

namespace {

std::string name_of(const Machine& machine, std::uint32_t address) {
    std::string name = machine.register_name(address);
    return name.empty() ? fmt::format("0x{:08X}", address) : name;
}

// A watched RAM address by its watch: "times", or "name+offset" inside a larger watch.
std::string watch_name_of(const AccessLog& log, std::uint32_t address) {
    for (const AccessWatch& w : log.watches()) {
        if (address - w.address < w.size) {
            return address == w.address ? w.name
                                        : fmt::format("{}+{}", w.name, address - w.address);
        }
    }
    return fmt::format("0x{:08X}", address);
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
    // Thrown from the constructor, the failure keeps the test from running.
    if (!std::filesystem::exists(firmware_image_path()))
        throw std::runtime_error(firmware_image_path() + " is missing: make firmware builds it");
    board_.load(firmware_image_path());
    if (const char* dir = std::getenv("VBOARD_COVERAGE_DIR")) {
        coverage_dir_ = dir;
        coverage_ = &harness_.record_execution(firmware_image_path());
    }
}

FirmwareTest::~FirmwareTest() {
    if (coverage_ == nullptr)
        return;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = fmt::format("{}.{}", test->test_suite_name(), test->name());
    std::ranges::replace(name, '/', '_');  // parameterised tests
    std::ofstream out(std::filesystem::path(coverage_dir_) / (name + ".info"));
    coverage_->write_coverage(out, name);
    if (!out)
        ADD_FAILURE() << "cannot write the tracefile of " << name << " into " << coverage_dir_;
}

void FirmwareTest::run_to_main() {
    const RunResult r = board_.run_to("main");
    ASSERT_EQ(r.reason, StopReason::Address) << r.message;
}

std::uint32_t FirmwareTest::call(std::string_view function,
                                 std::initializer_list<std::uint32_t> args, Picos max_duration) {
    const CallResult r = harness_.call(function, args, max_duration);
    EXPECT_TRUE(r.returned()) << function << ": " << r.run.message;
    return r.r0;
}

void FirmwareTest::mark() {
    mark_ = board_.machine().access_log().records().size();
}

std::uint64_t FirmwareTest::run_to_access(std::function<bool(const AccessRecord&)> stop,
                                          Picos max_duration) {
    // Notes the number of the first access that `stop` accepts and ends the run there.
    class Stopper final : public AccessObserver {
      public:
        Stopper(Machine& machine, std::function<bool(const AccessRecord&)> stop)
            : machine_(machine), stop_(std::move(stop)) {}
        void on_access(const AccessRecord& record, std::uint64_t number) override {
            if (found == 0 && stop_(record)) {
                found = number;
                machine_.request_stop("the access looked for");
            }
        }
        std::uint64_t found = 0;

      private:
        Machine& machine_;
        std::function<bool(const AccessRecord&)> stop_;
    };
    Stopper stopper(board_.machine(), std::move(stop));
    AccessLog& log = board_.machine().access_log();
    const std::uint64_t base = log.total();
    log.add_observer(stopper);
    const RunResult r = board_.run_for(max_duration);
    log.remove_observer(stopper);
    EXPECT_NE(stopper.found, 0u) << "no access matched: " << r.message;
    return stopper.found == 0 ? 0 : stopper.found - base;
}

void FirmwareTest::wait_ms(std::uint16_t ms) {
    call("delay_ms", {ms});
}

std::vector<std::string> FirmwareTest::diagnostics() {
    return texts(board_.diagnostics());
}

std::uint32_t FirmwareTest::place_string(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return harness_.place(bytes, 1);
}

std::vector<Access> FirmwareTest::accesses() {
    return logged(false);
}

std::vector<Access> FirmwareTest::accesses_and_watches() {
    return logged(true);
}

std::vector<Access> FirmwareTest::accesses(std::initializer_list<std::string_view> prefixes) {
    std::vector<Access> out;
    for (Access& a : logged(false)) {
        for (std::string_view prefix : prefixes) {
            if (a.reg.starts_with(prefix)) {
                out.push_back(std::move(a));
                break;
            }
        }
    }
    return out;
}

std::vector<Access> FirmwareTest::logged(bool with_watches) {
    std::vector<Access> out;
    const AccessLog& log = board_.machine().access_log();
    const auto& records = log.records();
    for (std::size_t i = mark_; i < records.size(); ++i) {
        const AccessRecord& r = records[i];
        if (r.watch && !with_watches)
            continue;
        out.push_back(
            {r.write ? 'W' : 'R', r.size * 8u,
             r.watch ? watch_name_of(log, r.address) : name_of(board_.machine(), r.address),
             r.value, r.count, r.at, r.cycle});
    }
    return out;
}

}  // namespace vboard::test
