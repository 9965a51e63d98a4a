#pragma once

#include <string>
#include <vector>

#include "cli/sweep_point.h"

namespace vboard {

// The arguments after the program name of a point's `vboard run`: the command line that
// parse_command_line turns into point_run(point, firmware).
std::vector<std::string> point_arguments(const SweepPoint& point, const std::string& firmware);

// One command line per point, in the points' order: `program` and the point's arguments, each
// quoted for a POSIX shell where it needs to be.
std::string job_lines(const std::vector<SweepPoint>& points, const std::string& program,
                      const std::string& firmware);

// The rows of the points from the outputs of their jobs under `dir`, in the layout GNU
// parallel's --results leaves: a folder per job holding `seq` (the job's number, its line in
// the job file), `stdout` and `stderr`. A job whose stdout is empty is a failed point, with the
// first line of its stderr (cut at 200 characters). The folder is searched a few levels deep,
// without following links; its files are read only as regular files, not through a link, and
// only so far (a summary up to 16 MiB). Throws SweepError for a folder that cannot be read, a
// job number that is not a point's or comes twice, a point without a result, a job's file that
// is not a regular one or is too long, or a stdout that is not a run summary.
std::vector<PointResult> collect_results(const std::vector<SweepPoint>& points,
                                         const std::string& dir);

}  // namespace vboard
