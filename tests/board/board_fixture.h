#pragma once

// The board tests' fixture: the real firmware image on the board (FirmwareTest), or a board
// with no image for register-level wiring checks, and what the tests look for on either.

#include <string>

#include "board/board.h"
#include "chip/chip_test_support.h"
#include "chip/line_waveforms.h"
#include "firmware/firmware_board.h"

namespace vboard::test {

// The names the vboard program's tests use for ms(1), us(1) and firmware_image_path().
inline constexpr Picos kMs = ms(1);
inline constexpr Picos kUs = us(1);
inline std::string firmware_path() {
    return firmware_image_path();
}

inline bool has_diagnostic(Board& board, const std::string& text) {
    for (const Diagnostic& d : board.diagnostics().all()) {
        if (d.text.find(text) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace vboard::test
