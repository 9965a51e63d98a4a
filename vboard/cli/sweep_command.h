#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/sweep_point.h"

namespace vboard {

// `vboard sweep FIRMWARE [grid] [outputs]`: what to run and where the results go.
struct SweepOptions {
    std::string firmware;
    std::vector<SweepPoint> points;
    unsigned jobs = 1;
    std::string csv, json, svg;  // empty: not written
    std::string emit_jobs;       // a job file to write instead of running
    std::string collect;         // a folder of job results to read instead of running
};

// What the command line asks for: a sweep, or an exit with a text (help on stdout with status
// 0, or one line of error for stderr with status 2).
struct SweepCommandLine {
    std::optional<SweepOptions> sweep;
    int exit_status = 0;
    std::string text;
};

// Parses the arguments after `sweep`; the grid too, so that a malformed one is a usage error.
SweepCommandLine parse_sweep_command_line(std::span<const std::string> args);

// Runs the sweep (or writes the job file, or collects the jobs' results), writes the outputs
// and prints the working ranges on stdout and the progress on stderr. Each output replaces the
// file it names only once it is whole and the summary is out (OutputFile). Returns the exit
// status: 0; 2 after one line on stderr when the firmware, an output or a result cannot be
// used; 128 and the signal's number after one line when SIGINT, SIGTERM or SIGHUP stopped the
// runs, with nothing written.
int sweep(const SweepOptions& options);

}  // namespace vboard
