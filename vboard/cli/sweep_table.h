#pragma once

#include <string>
#include <vector>

#include "cli/sweep_point.h"

namespace vboard {

// The rows as CSV: a header line, then one line per point in the rows' order; an empty field
// where something did not happen.
std::string results_csv(const std::vector<PointResult>& rows);

// The rows as a JSON array, one object a line with the CSV's columns as keys; null where
// something did not happen.
std::string results_json(const std::vector<PointResult>& rows);

// For stdout: how many points had each outcome, then for each first character the contiguous
// ranges of rates at which every point worked, each with the worst UART rate error inside it,
// then a table of the standard rates in the grid (kStandardRates): for each first character, how
// many of the rate's clock errors work.
std::string sweep_summary(const std::vector<PointResult>& rows);

}  // namespace vboard
