#include "cli/event_lines.h"

#include "board/event_json.h"

namespace vboard {

EventLines::EventLines(std::FILE* out, const HelloEvent& hello) : out_(out) {
    buffer_.reserve(2 * kBlock);
    on_event({0, hello});
}

void EventLines::on_event(const BoardEvent& event) {
    append_json_line(buffer_, event);
    buffer_.push_back('\n');
    if (buffer_.size() >= kBlock)
        flush();
}

bool EventLines::flush() {
    if (!buffer_.empty() && !failed_)
        failed_ = std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size();
    buffer_.clear();
    failed_ = failed_ || std::fflush(out_) != 0;
    return !failed_;
}

}  // namespace vboard
