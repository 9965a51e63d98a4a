// Known branches, for coverage: which lines run depends on `input`, which a test sets before
// test_main runs (0 when nothing sets it). Every line the compiler gave code says when it runs:
// "both" for any input, "even" and "odd" for an input of that parity only (test_main's result
// and its return share the closing brace's code).
#include <stdint.h>

#include "print.h"
#include "startup.h"

extern "C" {
volatile uint32_t input = 0;
volatile uint32_t result = 0;
}

namespace {

// clang-format off
[[gnu::noinline]] uint32_t halve(uint32_t x) { return x / 2; }                // even
[[gnu::noinline]] uint32_t triple_plus_one(uint32_t x) { return 3 * x + 1; }  // odd
// clang-format on

}  // namespace

int test_main() {              // both
    const uint32_t x = input;  // both
    if ((x & 1) == 0) {        // both
        result = halve(x);     // even
        put("even ");          // even
    } else {
        result = triple_plus_one(x);  // odd
        put("odd ");                  // odd
    }
    put_line("result", result);  // both
    return 0;
}  // both
