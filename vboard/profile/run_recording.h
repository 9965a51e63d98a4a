#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "core/machine.h"
#include "profile/debug_info.h"
#include "profile/execution_recorder.h"
#include "profile/profile_formats.h"

namespace vboard {

// Coverage and the cycle profile of a machine's run, from now on, in one object: the image's
// DWARF (read from its ELF file), the recorder on the machine, and the writers of its lcov
// tracefile and its profile. What the `vboard` program's --coverage and --profile, the harness
// and the Python module use:
//
//     RunRecording recording(machine, "autobaud.elf");  // after the machine loaded it
//     machine.run_for(...);
//     recording.write_coverage(file, "echo");            // lcov -a merges several
//     recording.write_profile(folded, ProfileFormat::Folded, "echo");
class RunRecording {
  public:
    // Throws ImageError (one line) when the file has no debug information libdw can read, and
    // std::logic_error when the machine has no image loaded.
    RunRecording(Machine& machine, const std::string& elf_path);

    const ExecutionRecorder& recorder() const { return recorder_; }
    const DebugInfo& debug_info() const { return debug_; }

    void write_coverage(std::ostream& out, std::string_view test_name) const;
    void write_profile(std::ostream& out, ProfileFormat format, std::string_view name) const;

  private:
    static const ProgramImage& image_of(const Machine& machine);

    const ProgramImage& image_;
    DebugInfo debug_;
    ExecutionRecorder recorder_;
};

}  // namespace vboard
