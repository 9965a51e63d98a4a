#pragma once

#include <string>
#include <string_view>

#include "board/board_events.h"

namespace vboard {

// stdout while the run goes on: each byte the host terminal receives, as it receives it, and
// the firmware's semihosting output, in the order they come. Unpaced, it is written in blocks
// as they fill (a reader on a pipe sees them while the run goes on); paced, where a person
// watches, at each line end and at the end of each slice of the run (a few milliseconds of
// wall time).
class StdoutStream final : public EventSink {
  public:
    explicit StdoutStream(bool paced) : paced_(paced) {}
    StdoutStream(const StdoutStream&) = delete;
    StdoutStream& operator=(const StdoutStream&) = delete;

    void on_event(const BoardEvent& event) override;
    void write(std::string_view bytes);
    void slice_ended();
    // Writes the rest; false when that or any earlier write failed (a full disk, a closed
    // descriptor), which leaves stdout short.
    bool finish();

  private:
    static constexpr std::size_t kBlock = 1 << 16;

    void flush();

    bool paced_;
    std::string buffer_;
    bool failed_ = false;
};

}  // namespace vboard
