#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/time.h"

namespace vboard {

// Keeps simulated time in step with the wall clock, `factor` simulated seconds to one wall
// second. The board runs in slices of at most kLead of wall time and waits at the end of each
// until the wall clock has caught up, so it is never more than kLead ahead. A board that falls
// more than kMaxLag behind cannot keep up: the lost time is dropped (the board does not race
// to make it up) and check() says so, once, with the factor it achieved.
class RealtimePacer {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kLead{2};
    static constexpr std::chrono::milliseconds kMaxLag{50};

    explicit RealtimePacer(double factor) : factor_(factor) {}

    double factor() const { return factor_; }
    // Another factor from `board` at `wall` on (the next lag it cannot make up is told again).
    void set_factor(double factor, Picos board, Clock::time_point wall);

    // Simulated time `board` is now, at `wall`.
    void start(Picos board, Clock::time_point wall);
    // How far the board may run at `wall`: the end of its next slice.
    Picos limit(Picos board, Clock::time_point wall) const;
    // How long from `wall` until the wall clock is past the board's time (zero when it is), at
    // most a second: the caller looks again then.
    std::chrono::nanoseconds ahead(Picos board, Clock::time_point wall) const;
    // After a slice: when the board is too far behind, drops the lag; the first time, returns
    // the line that says so.
    std::optional<std::string> check(Picos board, Clock::time_point wall);

  private:
    Picos board_at(Clock::time_point wall) const;

    double factor_;
    Picos start_board_ = 0;
    Clock::time_point start_wall_{};
    // The last moment the board was in step, for the achieved factor.
    Picos in_step_board_ = 0;
    Clock::time_point in_step_wall_{};
    bool reported_ = false;
};

}  // namespace vboard
