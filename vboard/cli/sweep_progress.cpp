#include "cli/sweep_progress.h"

#include <unistd.h>

#include <string>

#include <fmt/format.h>

namespace vboard {

namespace {

constexpr std::size_t kBarWidth = 40;
constexpr std::size_t kPlainSteps = 10;

}  // namespace

SweepProgress::SweepProgress(std::FILE* out, std::size_t total)
    : out_(out), total_(total), terminal_(isatty(fileno(out)) == 1) {}

void SweepProgress::write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out_);
}

void SweepProgress::update(std::size_t done) {
    if (terminal_) {
        const std::size_t filled = total_ == 0 ? kBarWidth : done * kBarWidth / total_;
        write(fmt::format("\rvboard sweep: [{}{}] {}/{} points{}", std::string(filled, '#'),
                          std::string(kBarWidth - filled, '.'), done, total_,
                          done == total_ ? "\n" : ""));
        std::fflush(out_);
        return;
    }
    const std::size_t step = std::max<std::size_t>(1, (total_ + kPlainSteps - 1) / kPlainSteps);
    if (done == total_ || done >= shown_ + step) {
        write(fmt::format("vboard sweep: {}/{} points\n", done, total_));
        shown_ = done;
    }
}

void SweepProgress::stop() {
    if (terminal_) {
        write("\n");
        std::fflush(out_);
    }
}

}  // namespace vboard
