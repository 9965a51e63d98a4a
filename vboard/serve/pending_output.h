#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vboard {

// Bytes on their way to a client that does not block the board: what the client's descriptor
// cannot take at once waits here, up to a bound; beyond it bytes are dropped and counted, as a
// terminal that is not read loses what overflows its buffer.
class PendingOutput {
  public:
    // Writes as much as the descriptor takes; returns bytes written or -1 with errno (EAGAIN).
    using Writer = std::function<long(const std::uint8_t* data, std::size_t size)>;

    static constexpr std::size_t kLimit = 64 * 1024;

    // Writes what waits and then `bytes`; keeps what the writer did not take.
    void write(std::span<const std::uint8_t> bytes, const Writer& writer);
    void flush(const Writer& writer) { write({}, writer); }
    bool empty() const { return waiting_.empty(); }
    void clear() { waiting_.clear(); }
    std::uint64_t dropped() const { return dropped_; }

  private:
    std::vector<std::uint8_t> waiting_;
    std::uint64_t dropped_ = 0;
};

}  // namespace vboard
