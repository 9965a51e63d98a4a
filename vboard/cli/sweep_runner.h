#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cli/sweep_point.h"

namespace vboard {

// Loads the firmware on a board once, without running it; throws SweepError with the reason
// when it cannot be run at all (a missing or malformed image), so that a sweep stops before
// its first point rather than reporting every point as failed.
void check_firmware(const std::string& firmware);

// Runs every point's board, `jobs` at a time on threads of their own, and returns the rows in
// the points' order, whatever the order in which they finish. A run that throws gives a
// failed row with the reason. `done` is called after each point with the number finished so
// far, one call at a time. A signal that StopSignals notes (while one exists) stops the sweep:
// no point starts after it and the boards running stop at their next event (run_board); those
// are not counted as finished, and the rows are incomplete.
std::vector<PointResult> run_sweep(const std::vector<SweepPoint>& points,
                                   const std::string& firmware, unsigned jobs,
                                   const std::function<void(std::size_t)>& done);

}  // namespace vboard
