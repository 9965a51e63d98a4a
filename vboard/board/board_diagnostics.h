#pragma once

#include <string>
#include <vector>

#include "core/machine.h"

namespace vboard {

// What the loaded image's flash configuration field (0x400..0x40F) would do to the chip:
// FSEC (0x40F) with SEC (bits 1:0) other than 0b10 secures it; MEEN (bits 5:4) 0b10 disables
// mass erase. One line each; empty when the field leaves the chip open.
std::vector<std::string> flash_configuration_findings(const Machine& machine);

// Where a core stuck in a loop sits, by the chip's names: "in Default_Handler (device
// interrupt 24, KBI0)", "in HardFault_Handler", "in Default_Handler (SVCall)", or in Thread mode
// "at pc 0x... (in main+0x12)".
std::string stuck_loop_place(const Machine& machine, std::uint32_t pc, unsigned exception);

}  // namespace vboard
