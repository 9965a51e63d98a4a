#pragma once

// The board tests' fixture: the real firmware image on the board (FirmwareTest), or a board
// with no image for register-level wiring checks, and what the tests look for on either.

#include <algorithm>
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

// Time runs on with the core doing nothing: the events fire, each at its own time.
inline void idle_for(Board& board, Picos duration) {
    Machine& m = board.machine();
    const Picos until = m.now() + duration;
    while (m.now() < until) {
        m.clock().advance(m.clock().cycles_until(std::min(m.scheduler().next_due(), until)));
        m.scheduler().run_due();
    }
}

inline bool has_diagnostic(Board& board, const std::string& text) {
    for (const Diagnostic& d : board.diagnostics().all()) {
        if (d.text.find(text) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace vboard::test
