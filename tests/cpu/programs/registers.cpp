// High registers and special registers.
#include <stdint.h>

#include "print.h"
#include "startup.h"

extern "C" {
void high_registers(uint32_t* out);
void special_registers(uint32_t* out, uint32_t* psp_top);
}

namespace {

// Aligned to 8 bytes, as the ABI requires of a stack pointer.
alignas(8) uint32_t process_stack[64];

}  // namespace

int test_main() {
    uint32_t high[10] = {};
    high_registers(high);
    put_words("high", high, 10);
    uint32_t special[20] = {};
    // Stacks grow downwards, so the top passed is one past the last word.
    special_registers(special, process_stack + 64);
    put_words("special", special, 20);
    return 0;
}
