#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace vboard {

// How far a sweep has got, on `out` (stderr): on a terminal a bar redrawn in place, otherwise
// a plain count line every tenth of the points and at the end.
class SweepProgress {
  public:
    SweepProgress(std::FILE* out, std::size_t total);
    void update(std::size_t done);
    // Ends the bar's line where a sweep stopped before its end, so that a line can follow.
    void stop();

  private:
    // A line that cannot be written is lost (stdio does not throw, as fmt::print does).
    void write(const std::string& text);

    std::FILE* out_;
    std::size_t total_;
    bool terminal_;
    std::size_t shown_ = 0;  // the last count written
};

}  // namespace vboard
