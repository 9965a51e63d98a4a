// libgcc's run-time routines on the core: soft-float double and float
// arithmetic, comparisons and conversions, the baud-rate formula the firmware
// uses, and 32- and 64-bit integer division, multiplication and shifts. The
// operands are read through volatile so that the compiler cannot fold them.
#include <stdint.h>

#include "print.h"
#include "startup.h"

namespace {

// A bit cast copies the representation unchanged, so the sign of zero and NaN bits survive into
// the output, where a decimal print would lose them.
uint64_t bits_of(double d) {
    return __builtin_bit_cast(uint64_t, d);
}
uint32_t bits_of(float f) {
    return __builtin_bit_cast(uint32_t, f);
}
double from_bits(uint64_t u) {
    return __builtin_bit_cast(double, u);
}

// High word first, so the 16 digits read as one number.
void put_u64(uint64_t v) {
    put_hex(static_cast<uint32_t>(v >> 32));
    put_hex(static_cast<uint32_t>(v));
}

void put_double(double d) {
    put_u64(bits_of(d));
}

volatile uint64_t operand_bits[] = {
    0x0000000000000000,  // +0
    0x8000000000000000,  // -0
    0x3ff0000000000000,  // 1
    0xbff8000000000000,  // -1.5
    0x400921fb54442d18,  // pi
    0x3fb999999999999a,  // 0.1
    0x0000000000000001,  // the smallest subnormal
    0x000fffffffffffff,  // the largest subnormal
    0x7fefffffffffffff,  // the largest finite
    0x7ff0000000000000,  // +inf
    0x7ff8000000000000,  // a quiet NaN
};
constexpr unsigned operand_count = sizeof operand_bits / sizeof operand_bits[0];

// Reads the volatile array on every call, so even when i equals j the compiler cannot assume that
// both operands are the same.
double operand(unsigned i) {
    return from_bits(operand_bits[i]);
}

// Runs each operation on all 11 x 11 ordered pairs, one row per left operand. In row "add 2",
// column 3 is 1 + -1.5 = -0.5, printed as bfe0000000000000.
void arithmetic() {
    const char* const names[] = {"add", "sub", "mul", "div"};
    for (unsigned op = 0; op < 4; ++op) {
        for (unsigned i = 0; i < operand_count; ++i) {
            put(names[op]);
            put_char(' ');
            // One digit is enough while there are at most 16 operands; a longer table would print
            // ambiguous row numbers.
            put_hex(i, 1);
            put_char(':');
            for (unsigned j = 0; j < operand_count; ++j) {
                double a = operand(i);
                double b = operand(j);
                double r = op == 0 ? a + b : op == 1 ? a - b : op == 2 ? a * b : a / b;
                put_char(' ');
                put_double(r);
            }
            put_char('\n');
        }
    }
}

void comparisons() {
    for (unsigned i = 0; i < operand_count; ++i) {
        put("compare ");
        put_hex(i, 1);
        put_char(':');
        for (unsigned j = 0; j < operand_count; ++j) {
            double a = operand(i);
            double b = operand(j);
            // One bit per relation, so an inconsistent set of comparison routines shows at once.
            // Less gives 03, equal 0e, greater 18, and a NaN on either side 20, as only the last
            // bit is then set. +0 against -0 counts as equal.
            unsigned mask = (a < b) | (a <= b) << 1 | (a == b) << 2 | (a >= b) << 3 | (a > b) << 4 |
                            (a != a || b != b) << 5;
            put_char(' ');
            put_hex(mask, 2);
        }
        put_char('\n');
    }
}

volatile int32_t int_values[] = {0, 1, -1, 7, -7, 0x7fffffff, INT32_MIN, 123456789};
volatile double conversion_values[] = {
    0.0, 0.5, -0.5, 1.9999, -1.9999, 2147483647.0, -2147483648.0, 4294967295.0, 1e10, -1e10, 1e-10};

void conversions() {
    for (int32_t v : int_values) {
        put("from int ");
        put_hex(static_cast<uint32_t>(v));
        put_char(' ');
        put_double(static_cast<double>(v));
        put_char(' ');
        // Reinterprets the value as unsigned first, so -1 converts to 4294967295.0.
        put_double(static_cast<double>(static_cast<uint32_t>(v)));
        put_char(' ');
        // Widened before multiplying, so the product cannot overflow and the conversion starts
        // from a 64-bit integer.
        put_double(static_cast<double>(static_cast<int64_t>(v) * 1000003));
        put_char(' ');
        // A float has 24 significant bits, so large values round: 123456789 becomes 123456792.
        float f = static_cast<float>(v);
        put_hex(bits_of(f));
        put_char('\n');
    }
    for (double d : conversion_values) {
        put("to int ");
        put_double(d);
        put_char(' ');
        // Only conversions whose result is in range: the others are undefined.
        if (d > -2147483649.0 && d < 2147483648.0) {
            put_hex(static_cast<uint32_t>(static_cast<int32_t>(d)));
        } else {
            put("--------");
        }
        put_char(' ');
        // -0.5 is allowed because it truncates to 0; -1.9999 would become -1 and is left out.
        if (d > -1.0 && d < 4294967296.0) {
            put_hex(static_cast<uint32_t>(d));
        } else {
            put("--------");
        }
        put_char(' ');
        // Needs no range check, as every value in the table fits in int64_t. A larger entry would
        // need one.
        put_u64(static_cast<uint64_t>(static_cast<int64_t>(d)));
        put_char(' ');
        float f = static_cast<float>(d);
        put_hex(bits_of(f));
        put_char(' ');
        put_double(static_cast<double>(f));
        put_char('\n');
    }
}

// 3.0e38f is close to the float maximum, so adding it to itself overflows to infinity; 1.0e-40f is
// subnormal.
volatile float float_values[] = {1.0f, -2.5f, 3.0e38f, 1.0e-40f, 0.1f};

void float_arithmetic() {
    for (float a : float_values) {
        put("float");
        for (float b : float_values) {
            float results[] = {a + b, a - b, a * b, a / b};
            for (float r : results) {
                put_char(' ');
                put_hex(bits_of(r));
            }
        }
        put_char('\n');
    }
}

// The firmware's rate formula: (unsigned)((1.0 / (n * 0.01)) * 1000000.0).
volatile unsigned counts[] = {1, 2, 3, 7, 10, 96, 100, 868, 1000, 10417, 20833, 65535};

// The cast drops the fraction: n = 868 gives 115207.37 and prints 0001c207. The counts must not
// include 0, and the largest result, about 100000000 for n = 1, fits in 32 bits.
void rate_formula() {
    for (unsigned n : counts) {
        put("rate ");
        put_hex(n);
        put_char(' ');
        put_hex(static_cast<unsigned>((1.0 / (n * 0.01)) * 1000000.0));
        put_char('\n');
    }
}

volatile uint32_t dividends[] = {0, 1, 100, 0x7fffffff, 0x80000000, 0xffffffff, 0x12345678};
volatile uint32_t divisors[] = {1, 3, 10, 0x10000, 0x7fffffff, 0xffffffff};
volatile uint64_t wide[] = {
    0, 1, 0x123456789abcdef0, 0x8000000000000000, 0xffffffffffffffff, 1000000007};
// 31, 32 and 33 straddle the word boundary, where a 64-bit shift built from 32-bit registers
// changes its method. Counts must stay below 64, as larger shifts are undefined.
volatile unsigned shifts[] = {0, 1, 31, 32, 33, 63};

void integer_routines() {
    for (uint32_t a : dividends) {
        put("div ");
        put_hex(a);
        put_char(':');
        for (uint32_t b : divisors) {
            put_char(' ');
            // Unsigned quotient, then remainder: ffffffff by 10 gives 19999999 and 00000005.
            put_hex(a / b);
            put_char('/');
            put_hex(a % b);
            put_char('/');
            put_hex(static_cast<uint32_t>(static_cast<int32_t>(a) / static_cast<int32_t>(b)));
        }
        put_char('\n');
    }
    for (uint64_t a : wide) {
        put("wide ");
        put_u64(a);
        put_char(':');
        for (uint64_t b : wide) {
            put_char(' ');
            // The product wraps modulo 2^64, so ffffffffffffffff times itself gives 1.
            put_u64(a * b);
            // The table doubles as the divisor list and contains 0; that column shows the product
            // alone.
            if (b != 0) {
                put_char('/');
                put_u64(a / b);
                put_char('/');
                put_u64(a % b);
            }
        }
        put_char('\n');
        put("shift ");
        put_u64(a);
        put_char(':');
        for (unsigned s : shifts) {
            put_char(' ');
            put_u64(a << s);
            put_char('/');
            put_u64(a >> s);
            put_char('/');
            // The signed shift copies the sign bit: 8000000000000000 >> 63 gives all ones here,
            // but 1 in the unsigned shift before it.
            put_u64(static_cast<uint64_t>(static_cast<int64_t>(a) >> s));
        }
        put_char('\n');
    }
}

}  // namespace

int test_main() {
    arithmetic();
    comparisons();
    conversions();
    float_arithmetic();
    rate_formula();
    integer_routines();
    return 0;
}
