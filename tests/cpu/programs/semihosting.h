#pragma once

#include <stdint.h>

// ARM semihosting (BKPT 0xAB), the channel through which a CPU test program
// prints and ends, on the virtual board and under QEMU alike.
extern "C" {
void semihosting_write0(const char* text);
void semihosting_writec(char c);
[[noreturn]] void semihosting_exit(bool success);
}
