// Data-processing instructions: every ALU operation, register and immediate
// forms, shifts by immediate and by register, extends and byte reversals, each
// run on a table of operands with the flags clear and with all flags set
// beforehand (so that flags an instruction must keep show as kept). Prints the
// result and NZCV of every case, then multiword ADCS/SBCS carry chains.
#include <stdint.h>

#include "print.h"
#include "startup.h"

namespace {

// Runs one instruction with NZCV preset from `flags` and returns the result in
// the destination register; `flags` receives APSR afterwards. `d` starts as a
// copy of `a`, so two-operand forms compute d = a OP b.
#define OP(fn, text)                                                                        \
    uint32_t fn(uint32_t a, uint32_t b, uint32_t& flags) {                                  \
        uint32_t d;                                                                         \
        uint32_t f = flags;                                                                 \
        asm volatile("mov %[d], %[a]\n\tmsr APSR_nzcvq, %[f]\n\t" text "\n\tmrs %[f], apsr" \
                     : [d] "=&l"(d), [f] "+l"(f)                                            \
                     : [a] "l"(a), [b] "l"(b)                                               \
                     : "cc");                                                               \
        flags = f;                                                                          \
        return d;                                                                           \
    }

OP(adds_rrr, "adds %[d], %[a], %[b]")
OP(subs_rrr, "subs %[d], %[a], %[b]")
OP(adcs, "adcs %[d], %[b]")
OP(sbcs, "sbcs %[d], %[b]")
OP(ands, "ands %[d], %[b]")
OP(orrs, "orrs %[d], %[b]")
OP(eors, "eors %[d], %[b]")
OP(bics, "bics %[d], %[b]")
OP(muls, "muls %[d], %[b], %[d]")
OP(cmp_rr, "cmp %[d], %[b]")
OP(cmn_rr, "cmn %[d], %[b]")
OP(tst_rr, "tst %[d], %[b]")
OP(add_rr, "add %[d], %[b]")
OP(mov_rr, "mov %[d], %[b]")
OP(movs_rr, "movs %[d], %[b]")
OP(lsls_rr, "lsls %[d], %[b]")
OP(lsrs_rr, "lsrs %[d], %[b]")
OP(asrs_rr, "asrs %[d], %[b]")
OP(rors_rr, "rors %[d], %[b]")

OP(mvns, "mvns %[d], %[a]")
OP(negs, "rsbs %[d], %[a], #0")
OP(rev, "rev %[d], %[a]")
OP(rev16, "rev16 %[d], %[a]")
OP(revsh, "revsh %[d], %[a]")
OP(sxtb, "sxtb %[d], %[a]")
OP(sxth, "sxth %[d], %[a]")
OP(uxtb, "uxtb %[d], %[a]")
OP(uxth, "uxth %[d], %[a]")
OP(adds_i3_0, "adds %[d], %[a], #0")
OP(adds_i3_7, "adds %[d], %[a], #7")
OP(subs_i3_0, "subs %[d], %[a], #0")
OP(subs_i3_7, "subs %[d], %[a], #7")
OP(adds_i8_1, "adds %[d], #1")
OP(adds_i8_255, "adds %[d], #255")
OP(subs_i8_1, "subs %[d], #1")
OP(subs_i8_255, "subs %[d], #255")
OP(cmp_i8_0, "cmp %[d], #0")
OP(cmp_i8_255, "cmp %[d], #255")
OP(movs_i8_0, "movs %[d], #0")
OP(movs_i8_255, "movs %[d], #255")
OP(lsls_i0, "lsls %[d], %[a], #0")
OP(lsls_i1, "lsls %[d], %[a], #1")
OP(lsls_i31, "lsls %[d], %[a], #31")
OP(lsrs_i1, "lsrs %[d], %[a], #1")
OP(lsrs_i31, "lsrs %[d], %[a], #31")
OP(lsrs_i32, "lsrs %[d], %[a], #32")
OP(asrs_i1, "asrs %[d], %[a], #1")
OP(asrs_i31, "asrs %[d], %[a], #31")
OP(asrs_i32, "asrs %[d], %[a], #32")

using Fn = uint32_t (*)(uint32_t, uint32_t, uint32_t&);

struct Op {
    const char* name;
    Fn run;
};

const uint32_t operands[] = {0x00000000, 0x00000001, 0x0000007f, 0x00008000, 0x7fffffff,
                             0x80000000, 0xfffffffe, 0xffffffff, 0x9abcdef0};

// Only the bottom byte of a register shift amount counts: 0x100 shifts by 0.
const uint32_t shift_amounts[] = {0, 1, 7, 31, 32, 33, 255, 256, 0x80000001, 0xffffffe0};

const uint32_t flags_before[] = {0x00000000, 0xf0000000};

const Op binary_ops[] = {
    {"adds", adds_rrr}, {"subs", subs_rrr}, {"adcs", adcs},  {"sbcs", sbcs},  {"ands", ands},
    {"orrs", orrs},     {"eors", eors},     {"bics", bics},  {"muls", muls},  {"cmp", cmp_rr},
    {"cmn", cmn_rr},    {"tst", tst_rr},    {"add", add_rr}, {"mov", mov_rr}, {"movs", movs_rr},
};

const Op shift_ops[] = {{"lsls", lsls_rr}, {"lsrs", lsrs_rr}, {"asrs", asrs_rr}, {"rors", rors_rr}};

const Op unary_ops[] = {
    {"mvns", mvns},
    {"negs", negs},
    {"rev", rev},
    {"rev16", rev16},
    {"revsh", revsh},
    {"sxtb", sxtb},
    {"sxth", sxth},
    {"uxtb", uxtb},
    {"uxth", uxth},
    {"adds#0", adds_i3_0},
    {"adds#7", adds_i3_7},
    {"subs#0", subs_i3_0},
    {"subs#7", subs_i3_7},
    {"adds#1", adds_i8_1},
    {"adds#255", adds_i8_255},
    {"subs#1", subs_i8_1},
    {"subs#255", subs_i8_255},
    {"cmp#0", cmp_i8_0},
    {"cmp#255", cmp_i8_255},
    {"movs#0", movs_i8_0},
    {"movs#255", movs_i8_255},
    {"lsls#0", lsls_i0},
    {"lsls#1", lsls_i1},
    {"lsls#31", lsls_i31},
    {"lsrs#1", lsrs_i1},
    {"lsrs#31", lsrs_i31},
    {"lsrs#32", lsrs_i32},
    {"asrs#1", asrs_i1},
    {"asrs#31", asrs_i31},
    {"asrs#32", asrs_i32},
};

void put_case(Fn run, uint32_t a, uint32_t b, uint32_t flags) {
    uint32_t d = run(a, b, flags);
    put_char(' ');
    put_hex(d);
    put_char('/');
    put_hex(flags >> 28, 1);
}

template <unsigned N>
void run_binary(const Op& op, const uint32_t (&second)[N]) {
    for (uint32_t flags : flags_before) {
        for (uint32_t a : operands) {
            put(op.name);
            put(" f");
            put_hex(flags >> 28, 1);
            put(" a");
            put_hex(a);
            put_char(':');
            for (uint32_t b : second) {
                put_case(op.run, a, b, flags);
            }
            put_char('\n');
        }
    }
}

void run_unary(const Op& op) {
    for (uint32_t flags : flags_before) {
        put(op.name);
        put(" f");
        put_hex(flags >> 28, 1);
        put_char(':');
        for (uint32_t a : operands) {
            put_case(op.run, a, 0, flags);
        }
        put_char('\n');
    }
}

// 128-bit a + b and a - b, a word at a time through the carry flag: `first`
// on the low words, `chain` (its carrying form) on the others.
#define WORD_STEP(op, offset)                                                 \
    "ldr %[x], [%[a], #" #offset "]\n\tldr %[y], [%[b], #" #offset "]\n\t" op \
    " %[x], %[y]\n\tstr %[x], [%[s], #" #offset "]\n\t"

#define WIDE_OP(fn, first, chain)                                                \
    uint32_t fn(const uint32_t* a, const uint32_t* b, uint32_t* result) {        \
        uint32_t x, y, flags;                                                    \
        asm volatile(WORD_STEP(first, 0) WORD_STEP(chain, 4) WORD_STEP(chain, 8) \
                         WORD_STEP(chain, 12) "mrs %[f], apsr"                   \
                     : [x] "=&l"(x), [y] "=&l"(y), [f] "=l"(flags)               \
                     : [a] "l"(a), [b] "l"(b), [s] "l"(result)                   \
                     : "cc", "memory");                                          \
        return flags;                                                            \
    }

WIDE_OP(add128, "adds", "adcs")
WIDE_OP(sub128, "subs", "sbcs")

const uint32_t wide_operands[][4] = {
    {0x00000000, 0x00000000, 0x00000000, 0x00000000},
    {0x00000001, 0x00000000, 0x00000000, 0x00000000},
    {0xffffffff, 0xffffffff, 0xffffffff, 0x7fffffff},
    {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
    {0x00000000, 0x00000000, 0x00000000, 0x80000000},
    {0x89abcdef, 0x01234567, 0xfedcba98, 0x76543210},
};

void put_wide(const char* label, const uint32_t* value, uint32_t flags) {
    put(label);
    for (unsigned i = 4; i-- > 0;) {
        put_char(' ');
        put_hex(value[i]);
    }
    put_char('/');
    put_hex(flags >> 28, 1);
    put_char('\n');
}

}  // namespace

int test_main() {
    for (const Op& op : binary_ops) {
        run_binary(op, operands);
    }
    for (const Op& op : shift_ops) {
        run_binary(op, shift_amounts);
    }
    for (const Op& op : unary_ops) {
        run_unary(op);
    }
    for (const auto& a : wide_operands) {
        for (const auto& b : wide_operands) {
            uint32_t result[4];
            put_wide("add128", result, add128(a, b, result));
            put_wide("sub128", result, sub128(a, b, result));
        }
    }
    return 0;
}
