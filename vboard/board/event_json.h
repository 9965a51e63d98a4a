#pragma once

#include <string>

#include "board/board_events.h"

namespace vboard {

// The event as one JSON object on one line, without the newline (docs/events.md, schema
// "vboard-events" version 1): {"t":PICOSECONDS,"type":KIND,...}. Texts that are not UTF-8 have
// their bad bytes replaced by U+FFFD.
std::string to_json_line(const BoardEvent& event);
// The same, appended to `out`.
void append_json_line(std::string& out, const BoardEvent& event);

inline constexpr int kEventSchemaVersion = 1;

}  // namespace vboard
