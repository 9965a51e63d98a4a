// Conditional execution: for all 16 NZCV combinations set with MSR APSR, which
// of the 14 branch conditions pass (forward and backward branches), what MRS
// reads back, and branches over their full reach.
#include <stdint.h>

#include "print.h"
#include "startup.h"

extern "C" {
uint32_t condition_passes(uint32_t nzcv, uint8_t* out);
uint32_t branch_reach(uint32_t nzcv);
}

namespace {

const char* const condition_names[14] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs",
                                         "vc", "hi", "ls", "ge", "lt", "gt", "le"};

}  // namespace

int test_main() {
    for (uint32_t nzcv = 0; nzcv < 16; ++nzcv) {
        uint8_t passed[28] = {};
        uint32_t apsr = condition_passes(nzcv << 28, passed);
        put("nzcv ");
        put_hex(nzcv, 1);
        put(" apsr ");
        put_hex(apsr);
        put(" forward");
        for (unsigned k = 0; k < 14; ++k) {
            if (passed[k] != 0) {
                put_char(' ');
                put(condition_names[k]);
            }
        }
        put(" backward");
        for (unsigned k = 0; k < 14; ++k) {
            if (passed[14 + k] != 0) {
                put_char(' ');
                put(condition_names[k]);
            }
        }
        put_char('\n');
    }
    put_line("reach z", branch_reach(0x40000000));
    put_line("reach nz", branch_reach(0x00000000));
    return 0;
}
