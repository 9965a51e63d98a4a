#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vboard::test {

// What a finished (or stopped) child process left.
struct ChildResult {
    bool started = false;    // false: the program could not be executed at all
    bool timed_out = false;  // killed at the deadline
    int exit_status = -1;    // -1 when it ended by a signal
    std::string out;
    std::string err;
    long max_rss_kib = 0;               // the child's peak resident memory (getrusage of the child)
    std::chrono::milliseconds wall{0};  // from start to end
};

// Runs `argv` (argv[0] searched on PATH) with stdin from /dev/null, collects
// stdout and stderr, and kills it if it has not ended within `timeout`.
ChildResult run_child(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// A program running beside the test (stdin, stdout and stderr on /dev/null), killed when
// the object goes.
class BackgroundChild {
  public:
    explicit BackgroundChild(const std::vector<std::string>& argv);
    ~BackgroundChild();
    BackgroundChild(const BackgroundChild&) = delete;
    BackgroundChild& operator=(const BackgroundChild&) = delete;
    bool started() const { return pid_ > 0; }

  private:
    int pid_ = -1;
};

// The full path of `program` on PATH, or "" when it is not there.
std::string find_on_path(const std::string& program);

}  // namespace vboard::test
