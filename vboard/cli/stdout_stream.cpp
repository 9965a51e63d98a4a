#include "cli/stdout_stream.h"

#include "cli/standard_streams.h"

namespace vboard {

void StdoutStream::on_event(const BoardEvent& event) {
    const auto* rx = std::get_if<RxEvent>(&event.kind);
    if (rx == nullptr)
        return;
    buffer_.push_back(static_cast<char>(rx->byte));
    if ((paced_ && rx->byte == '\n') || buffer_.size() >= kBlock)
        flush();
}

void StdoutStream::write(std::string_view bytes) {
    buffer_.append(bytes);
    if (paced_ || buffer_.size() >= kBlock)
        flush();
}

void StdoutStream::slice_ended() {
    if (paced_ && !buffer_.empty())
        flush();
}

void StdoutStream::flush() {
    // After a failed write the rest is dropped: the run ends with an error for it.
    if (!failed_)
        failed_ = !write_stdout(buffer_);
    buffer_.clear();
}

bool StdoutStream::finish() {
    flush();
    return !failed_;
}

}  // namespace vboard
