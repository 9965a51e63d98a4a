#pragma once

#include <string_view>

namespace vboard {

// Gives each of standard input, output and error that is closed (`2>&-`) a descriptor on
// /dev/null opened the other way round (input for writing, output and error for reading), so
// that it fails as the closed one did while no file the run opens takes its number.
void hold_standard_streams();

// Writes all of `text` to standard output past signals that interrupt the write (stdio gives
// up there); false when it cannot be written (a full disk, a closed descriptor). Flushes
// what the program wrote through stdio first.
bool write_stdout(std::string_view text);

// Writes `text` to standard error as far as it can: a message that cannot be written (a full
// disk, a closed descriptor) is lost, never an error of the run.
void write_stderr(std::string_view text);

}  // namespace vboard
