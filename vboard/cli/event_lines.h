#pragma once

#include <cstdio>
#include <string>

#include "board/board_events.h"

namespace vboard {

// `--events FILE|-`: the board's events as JSON Lines (docs/events.md), the hello line first,
// written in blocks as they come. `out` belongs to the caller, who flushes the writer before
// closing it.
class EventLines final : public EventSink {
  public:
    EventLines(std::FILE* out, const HelloEvent& hello);
    EventLines(const EventLines&) = delete;
    EventLines& operator=(const EventLines&) = delete;

    void on_event(const BoardEvent& event) override;
    // Hands what is buffered to the file; false when that or any earlier write failed.
    bool flush();

  private:
    static constexpr std::size_t kBlock = 1 << 16;

    std::FILE* out_;
    std::string buffer_;
    bool failed_ = false;
};

}  // namespace vboard
