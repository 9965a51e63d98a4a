#include "semihosting.h"

namespace {

constexpr uint32_t kSysWritec = 0x03;
constexpr uint32_t kSysWrite0 = 0x04;
constexpr uint32_t kSysExit = 0x18;
constexpr uint32_t kApplicationExit = 0x20026;      // ADP_Stopped_ApplicationExit
constexpr uint32_t kRunTimeErrorUnknown = 0x20023;  // ADP_Stopped_RunTimeErrorUnknown

uint32_t call(uint32_t operation, const void* argument) {
    register uint32_t r0 asm("r0") = operation;
    register const void* r1 asm("r1") = argument;
    asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

}  // namespace

extern "C" {

void semihosting_write0(const char* text) {
    call(kSysWrite0, text);
}

void semihosting_writec(char c) {
    call(kSysWritec, &c);
}

// On AArch32 SYS_EXIT takes the reason itself in r1; QEMU exits with status 0
// for ApplicationExit and 1 for any other reason.
void semihosting_exit(bool success) {
    call(kSysExit,
         reinterpret_cast<const void*>(success ? kApplicationExit : kRunTimeErrorUnknown));
    for (;;) {
    }
}
}
