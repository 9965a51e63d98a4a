#pragma once

#include <string>
#include <vector>

#include "cli/sweep_point.h"

namespace vboard {

// The limits of the band in which an 8N1 receiver that samples at 16 times its bit rate still
// decodes every bit of a frame, as its rate's error against the sender's, in percent. The
// receiver finds the start edge up to one sixteenth of its bit late and decides each bit by
// its middle sample (the majority of the three around it); the stop bit's middle, 9.5 bits on,
// must still lie within the sender's stop bit: 9.5 bits of a receiver up to 9.5/9 times as fast
// reach the stop bit's start, and 9.5625 of one down to 9.5625/10 times as fast its end.
inline constexpr double kDecodeBandLow = (9.5625 / 10 - 1) * 100;  // -4.375 %
inline constexpr double kDecodeBandHigh = (9.5 / 9 - 1) * 100;     // +5.56 %

// The sweep as one SVG picture with two charts: (1) for each first character, the host's rate
// (log scale) against its clock error, one mark per point coloured by outcome; (2) the host's
// rate against the error of the rate UART2 runs at, one mark per point that has one, with the
// 16x receiver's decode band drawn in. `title` heads the picture.
std::string envelope_svg(const std::vector<PointResult>& rows, const std::string& title);

}  // namespace vboard
