#pragma once

#include <string>
#include <vector>

#include "cli/sweep_point.h"

namespace vboard {

// The sweep as one SVG picture with two charts: (1) for each first character, the host's rate
// (log scale) against its clock error, one mark per point coloured by outcome; (2) for each
// first character, the host's rate against the error of the rate UART2 runs at, one mark per
// point that has one, coloured by outcome, with the decode band of the rows' host receiver
// drawn in. The rate axes are marked at the standard rates. `title` heads the picture.
std::string envelope_svg(const std::vector<PointResult>& rows, const std::string& title);

}  // namespace vboard
