#pragma once

// A board with the real firmware image, or with no image for register-level wiring checks.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "chip/chip_test_support.h"
#include "harness/harness.h"

namespace vboard::test {

inline constexpr Picos kMs = kPicosPerMilli;
inline constexpr Picos kUs = kPicosPerMicro;

inline std::string firmware_path() {
    return std::string(VBOARD_FIRMWARE_DIR) + "/autobaud.elf";
}

// The times and levels of every change of one signal.
class ChangeRecorder final : public SignalWatcher {
  public:
    explicit ChangeRecorder(Signal& signal) { signal.watch(*this); }
    void on_signal(const Signal&, bool level, Picos at) override { changes.push_back({at, level}); }
    std::vector<std::pair<Picos, bool>> changes;
};

inline bool has_diagnostic(Board& board, const std::string& text) {
    for (const Diagnostic& d : board.diagnostics().all()) {
        if (d.text.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// The board running the firmware, with the harness on its machine.
class FirmwareBoard : public ::testing::Test {
  protected:
    explicit FirmwareBoard(HostLineRate rate = {115200, 0})
        : board(rate), harness(board.machine()) {}

    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(firmware_path()))
            << firmware_path() << " is missing: make firmware builds it";
        board.load(firmware_path());
    }

    Board board;
    Harness harness;
};

}  // namespace vboard::test
