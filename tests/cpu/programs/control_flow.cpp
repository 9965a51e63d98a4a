// Calls and jumps: the link register each kind of call leaves, register
// branches with and without interworking, computed jumps.
#include <stdint.h>

#include "print.h"
#include "startup.h"

extern "C" void calls(uint32_t* out);

namespace {

int depth = 0;

// A recursive call chain that the compiler keeps as real calls.
__attribute__((noinline)) uint32_t chain(uint32_t n) {
    ++depth;
    if (n == 0) {
        return 1;
    }
    uint32_t value = chain(n - 1) * 3 + n;
    asm volatile("" : "+l"(value));
    return value;
}

}  // namespace

int test_main() {
    uint32_t out[11] = {};
    calls(out);
    const char* const labels[] = {"bl ahead", "bl behind", "blx",   "bx",
                                  "mov pc",   "add pc",    "pop pc"};
    const unsigned firsts[] = {0, 2, 4, 6, 7, 8, 9};
    for (unsigned i = 0; i < 7; ++i) {
        put(labels[i]);
        put_char(' ');
        put_hex(out[firsts[i]]);
        if (i < 3 || i == 6) {
            put(out[firsts[i]] == out[firsts[i] + 1] ? " =" : " expected ");
            if (out[firsts[i]] != out[firsts[i] + 1]) {
                put_hex(out[firsts[i] + 1]);
            }
        }
        put_char('\n');
    }
    put_line("chain", chain(20));
    put_line("depth", static_cast<uint32_t>(depth));
    return 0;
}
