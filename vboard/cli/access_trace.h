#pragma once

#include <ostream>
#include <string>

#include "core/access_log.h"
#include "core/machine.h"

namespace vboard {

// One access of the register-access log as a line of text:
// "0.000001250000s cycle=50 pc=0x000001a4 W4 0x40048014 SIM_SCGC = 0x00400000 x3 (in
// SystemInit+0x10)" time in seconds to the picosecond, core cycle, PC, R/W and width in bytes,
// address and register name (a watched variable's name), value, the count of merged identical
// reads, and the function the access came from; the names the image gives with their control
// characters escaped, as in messages (one_line).
std::string format_trace_line(const AccessRecord& record, Machine& machine);

// Every record of the machine's access log, one line each.
void write_access_trace(std::ostream& out, Machine& machine);

}  // namespace vboard
