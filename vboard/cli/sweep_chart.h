#pragma once

#include <string>
#include <vector>

#include "cli/sweep_point.h"

namespace vboard {

// The band of UART2's rate error against the host's actual rate, in percent, in which both ends
// of the line decode back-to-back 8N1 frames, from where their receivers sample
// (FrameSampler, sample_bits): each bit's middle sample must fall within the sender's bit, and
// a frame must have ended at the receiver (its stop bit's last sample) before the sender's next
// start bit falls, 10 of the sender's bits after the frame's. UART2 receives the host's bytes
// (its RT clock starts on the edge: the stop bit's samples 9.5 and 9.5625 bits in) and the host
// the board's, as `receiver` says.
struct DecodeBand {
    double low, high;
};
DecodeBand decode_band(HostReceiver receiver);

// The sweep as one SVG picture with two charts: (1) for each first character, the host's rate
// (log scale) against its clock error, one mark per point coloured by outcome; (2) for each
// first character, the host's rate against the error of the rate UART2 runs at, one mark per
// point that has one, coloured by outcome, with the decode band of the rows' host receiver
// drawn in. The rate axes are marked at the standard rates. `title` heads the picture.
std::string envelope_svg(const std::vector<PointResult>& rows, const std::string& title);

}  // namespace vboard
