#pragma once

#include <cstdint>
#include <string>

namespace vboard {

// The name of the register at `address` under the device header's names ("SIM_SCGC",
// "UART2_C2", "NVIC_IP[5]"), with "+N" for a byte inside a wider register ("NVIC_IP[5]+2");
// empty for an address that holds no register the board knows.
std::string register_name(std::uint32_t address);

}  // namespace vboard
