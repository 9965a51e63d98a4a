#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "chip/signal.h"
#include "core/time.h"

namespace vboard {

// Records signals as a Value Change Dump that GTKWave, PulseView and `sigrok-cli -I vcd` read:
// the levels the signals have when the writer is made, stamped at time 0, then every change.
// The timescale is 1 ns; each change is stamped with its time rounded to the nearest
// nanosecond (a picosecond timescale would make sigrok expand every millisecond into 10^9
// samples). A change earlier than one already written (the board went back in time) is not
// written. The writer must outlive every change of the signals it watches.
class VcdWriter final : public SignalWatcher {
  public:
    // Throws std::runtime_error ("cannot write VCD file PATH: reason") when the file cannot
    // be opened.
    VcdWriter(const std::string& path, std::span<Signal* const> signals);

    // Stamps the end of the recording, so that viewers show the last stretch, and flushes.
    // Throws std::runtime_error when the file could not be written.
    void finish(Picos end);

    void on_signal(const Signal& signal, bool level, Picos at) override;

  private:
    void stamp(Picos at);

    std::string path_;
    std::ofstream out_;
    std::vector<const Signal*> signals_;
    std::vector<std::string> codes_;  // VCD identifier code of each signal
    std::uint64_t last_ns_ = 0;
    Picos latest_ = 0;  // of the changes written
};

}  // namespace vboard
