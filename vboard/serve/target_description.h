#pragma once

#include <array>
#include <string_view>

namespace vboard {

// The registers GDB sees, in the order of their numbers in the remote protocol (`g`, `p`):
// r0..r12, sp, lr, pc of the M-profile core feature, then xpsr, and the ARMv6-M system
// registers msp, psp, primask and control. Every one is 32 bits wide.
enum GdbRegister : unsigned {
    kGdbSp = 13,
    kGdbLr = 14,
    kGdbPc = 15,
    kGdbXpsr = 16,
    kGdbMsp = 17,
    kGdbPsp = 18,
    kGdbPrimask = 19,
    kGdbControl = 20,
    kGdbRegisterCount = 21,
};

// The target description GDB reads through qXfer:features:read:target.xml.
std::string_view target_description_xml();

}  // namespace vboard
