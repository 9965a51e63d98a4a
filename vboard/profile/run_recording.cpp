#include "profile/run_recording.h"

#include <stdexcept>

#include "profile/lcov_tracefile.h"

namespace vboard {

const ProgramImage& RunRecording::image_of(const Machine& machine) {
    if (!machine.image())
        throw std::logic_error("recording a run needs the image loaded first");
    return *machine.image();
}

RunRecording::RunRecording(Machine& machine, const std::string& elf_path)
    : image_(image_of(machine)),
      debug_(DebugInfo::read(elf_path)),
      recorder_(machine, FunctionMap(image_, &debug_)) {}

void RunRecording::write_coverage(std::ostream& out, std::string_view test_name) const {
    write_lcov_tracefile(out, test_name, debug_, image_, recorder_);
}

void RunRecording::write_profile(std::ostream& out, ProfileFormat format,
                                 std::string_view name) const {
    vboard::write_profile(out, format, recorder_.calls(), name);
}

}  // namespace vboard
