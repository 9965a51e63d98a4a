#pragma once

#include <ostream>
#include <string_view>

#include "core/program_image.h"
#include "profile/debug_info.h"
#include "profile/execution_recorder.h"

namespace vboard {

// Writes lcov's tracefile (.info, what genhtml and `lcov -a` read) of every source file of the
// image's line table, from the instructions `record` saw run:
// - a line's count is that of its most often run instruction (0: none of its code ran);
// - a function's count is how often it was entered (ExecutionRecorder::entries);
// - each conditional branch (B<cond>) is one branch pair of its line: taken, not taken, or
//   "-" for both while it never ran. Other branches have no second way to count.
// `test_name` is the tracefile's TN (characters other than letters, digits and '_' become '_').
void write_lcov_tracefile(std::ostream& out, std::string_view test_name, const DebugInfo& debug,
                          const ProgramImage& image, const ExecutionRecorder& record);

}  // namespace vboard
