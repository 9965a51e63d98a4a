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
    uint32_t out[13] = {};
    calls(out);
    // out[k] is what a case produced; for calls out[k + 1] is the expected link.
    const struct {
        const char* label;
        unsigned k;
        bool is_call;
    } cases[] = {{"bl ahead", 0, true}, {"bl behind", 2, true}, {"blx", 4, true},
                 {"bx", 6, false},      {"mov pc", 7, false},   {"add pc", 8, false},
                 {"pop pc", 9, true},   {"blx lr", 11, true}};
    for (const auto& c : cases) {
        put(c.label);
        put_char(' ');
        put_hex(out[c.k]);
        if (c.is_call) {
            if (out[c.k] == out[c.k + 1]) {
                put(" =");
            } else {
                put(" expected ");
                put_hex(out[c.k + 1]);
            }
        }
        put_char('\n');
    }
    put_line("chain", chain(20));
    put_line("depth", static_cast<uint32_t>(depth));
    return 0;
}
