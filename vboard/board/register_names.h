#pragma once

#include <cstdint>
#include <string>

namespace vboard {

// The name of the register an access of `size` bytes at `address` reaches, under the device
// header's names ("SIM_SCGC", "UART2_C2", "NVIC_IP[5]"; "WDOG_TOVAL" for both bytes of the
// watchdog's 16-bit registers), with "+N" for a part inside a wider register
// ("NVIC_IP[5]+2"); empty for an address that holds no register the board knows.
std::string register_name(std::uint32_t address, unsigned size = 1);

}  // namespace vboard
