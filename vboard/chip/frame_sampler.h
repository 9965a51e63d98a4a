#pragma once

#include <algorithm>
#include <cstdint>

namespace vboard {

// A UART receiver's samples of one frame on its 16x clock, as the chip's UARTs and a serial
// adapter on the host take them: each bit sampled at RT8, RT9 and RT10 of the clock (16 ticks
// a bit, RT1 the tick at which the falling edge of the start bit is seen), the bit the
// majority of the three, samples that disagree the noise flag. A start bit that the majority
// reads high is a glitch, not a frame; a stop bit read low is a framing error. The clock
// itself (what a tick is in time) is the receiver's own.
struct FrameSampler {
    static constexpr unsigned kSamplesPerBit = 3;
    static constexpr unsigned kTicksPerBit = 16;

    // Sample k is the (k % 3)-th of bit k / 3; it is taken rt_tick_of_sample(k) ticks after RT1.
    static constexpr std::uint64_t rt_tick_of_sample(unsigned sample) {
        return kTicksPerBit * (sample / kSamplesPerBit) + 7 + sample % kSamplesPerBit;
    }
    // How many samples fall in the first `ticks` ticks after RT1: those whose tick is at most
    // `ticks`.
    static constexpr std::uint64_t samples_by(std::uint64_t ticks) {
        if (ticks < 7)
            return 0;
        return kSamplesPerBit * ((ticks - 7) / kTicksPerBit) +
               std::min<std::uint64_t>(kSamplesPerBit, (ticks - 7) % kTicksPerBit + 1);
    }

    enum class Verdict : std::uint8_t {
        Sampling,    // the frame goes on
        FalseStart,  // the start bit was high by its middle: no frame
        Complete,    // `data`, `noise` and `stop_low` hold the frame
    };

    unsigned frame_bits = 0;  // start, data, one stop bit
    unsigned sample = 0;      // the next one
    unsigned low_votes = 0;   // of the three samples of the current bit
    std::uint16_t data = 0;
    bool noise = false;
    bool stop_low = false;

    void start(unsigned bits) { *this = FrameSampler{bits}; }
    unsigned last_sample() const { return kSamplesPerBit * frame_bits - 1; }

    // Takes the samples before number `due`, all of which saw the line at `level`, up to the
    // end of the frame.
    Verdict take_until(std::uint64_t due, bool level) {
        while (sample < due) {
            const unsigned bit = sample / kSamplesPerBit;
            if (bit >= 1 && sample % kSamplesPerBit == 0) {
                // Whole data bits of one level: their votes are unanimous.
                const auto end = static_cast<unsigned>(
                    std::min<std::uint64_t>(due / kSamplesPerBit, frame_bits - 1));
                if (end > bit) {
                    if (level)
                        data |= static_cast<std::uint16_t>(((1U << (end - bit)) - 1) << (bit - 1));
                    sample = end * kSamplesPerBit;
                    continue;
                }
            }
            const unsigned bit_end = (bit + 1) * kSamplesPerBit;
            const Verdict verdict =
                take(level, static_cast<unsigned>(std::min<std::uint64_t>(due, bit_end)) - sample);
            if (verdict != Verdict::Sampling)
                return verdict;
        }
        return Verdict::Sampling;
    }

    bool operator==(const FrameSampler&) const = default;

  private:
    // The next `count` samples, all of one bit, see `level`; the bit is decided at its last one.
    Verdict take(bool level, unsigned count) {
        if (!level)
            low_votes += count;
        sample += count;
        const unsigned taken = sample - 1;
        if (taken % kSamplesPerBit != kSamplesPerBit - 1)
            return Verdict::Sampling;
        const bool low = low_votes >= 2;
        if (low_votes != 0 && low_votes != kSamplesPerBit)
            noise = true;
        low_votes = 0;
        const unsigned bit = taken / kSamplesPerBit;
        if (bit == 0 && !low)
            return Verdict::FalseStart;
        if (bit + 1 < frame_bits) {
            if (bit >= 1 && !low)
                data |= static_cast<std::uint16_t>(1U << (bit - 1));
            return Verdict::Sampling;
        }
        stop_low = low;
        return Verdict::Complete;
    }
};

}  // namespace vboard
