#include "serve/pending_output.h"

#include <algorithm>

namespace vboard {

void PendingOutput::write(std::span<const std::uint8_t> bytes, const Writer& writer) {
    const std::size_t room = kLimit - std::min(kLimit, waiting_.size());
    const std::size_t kept = std::min(room, bytes.size());
    waiting_.insert(waiting_.end(), bytes.begin(), bytes.begin() + kept);
    dropped_ += bytes.size() - kept;
    if (waiting_.empty())
        return;
    const long n = writer(waiting_.data(), waiting_.size());
    if (n > 0)
        waiting_.erase(waiting_.begin(), waiting_.begin() + n);
}

}  // namespace vboard
