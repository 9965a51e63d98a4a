// Loads and stores: every width (word, halfword, byte, signed byte and
// halfword) with immediate and register offsets, negative register offsets,
// PC- and SP-relative forms, LDM/STM with and without writeback, PUSH/POP.
#include <stdint.h>

#include "print.h"
#include "startup.h"

extern "C" {
void multiple_transfers(uint32_t* out);
void stack_transfers(uint32_t* out);
void literal_loads(uint32_t* out);
}

namespace {

// Aligned to 4 because the tests load and dump whole words from it; word and halfword accesses
// need natural alignment on this core.
alignas(4) uint8_t area[160];

// Gives each byte its own value: the step 0x25 is odd, so values cannot repeat within 256 bytes.
// The bytes start 81 a6 cb f0 15, making the first little-endian word f0cba681, and a load from
// the wrong address shows up in the output.
void fill_area() {
    for (unsigned i = 0; i < sizeof area; ++i) {
        area[i] = static_cast<uint8_t>(0x81 + i * 0x25);
    }
}

void clear_area() {
    for (uint8_t& byte : area) {
        byte = 0;
    }
}

// Steps a word at a time, so `bytes` must be a multiple of 4 and at most 160. Within each printed
// word the byte at the lowest address is the rightmost pair of digits.
void dump_area(const char* label, unsigned bytes) {
    put(label);
    for (unsigned i = 0; i < bytes; i += 4) {
        put_char(' ');
        put_hex(*reinterpret_cast<const uint32_t*>(area + i));
    }
    put_char('\n');
}

// The offset is pasted into the instruction text, so it is encoded as an immediate rather than
// added beforehand. Constraint "l" keeps operands in r0-r7, the registers the 16-bit encodings can
// name.
#define LOAD_IMM(fn, insn, offset)                                                         \
    uint32_t fn(const void* base) {                                                        \
        uint32_t value;                                                                    \
        asm volatile(insn " %0, [%1, #" #offset "]" : "=l"(value) : "l"(base) : "memory"); \
        return value;                                                                      \
    }

// The core adds the offset register modulo 2^32, which is why a negative int32_t works here
// although immediate offsets cannot be negative.
#define LOAD_REG(fn, insn)                                                                    \
    uint32_t fn(const void* base, int32_t offset) {                                           \
        uint32_t value;                                                                       \
        asm volatile(insn " %0, [%1, %2]" : "=l"(value) : "l"(base), "l"(offset) : "memory"); \
        return value;                                                                         \
    }

// With no output operand, only the "memory" clobber tells the compiler that the area changed;
// without it a later dump could use stale values.
#define STORE_IMM(fn, insn, offset)                                                        \
    void fn(void* base, uint32_t value) {                                                  \
        asm volatile(insn " %1, [%0, #" #offset "]" : : "l"(base), "l"(value) : "memory"); \
    }

#define STORE_REG(fn, insn)                                                                   \
    void fn(void* base, int32_t offset, uint32_t value) {                                     \
        asm volatile(insn " %2, [%0, %1]" : : "l"(base), "l"(offset), "l"(value) : "memory"); \
    }

LOAD_IMM(ldr_0, "ldr", 0)
LOAD_IMM(ldr_4, "ldr", 4)
LOAD_IMM(ldr_124, "ldr", 124)
LOAD_IMM(ldrh_0, "ldrh", 0)
LOAD_IMM(ldrh_2, "ldrh", 2)
LOAD_IMM(ldrh_62, "ldrh", 62)
LOAD_IMM(ldrb_0, "ldrb", 0)
LOAD_IMM(ldrb_1, "ldrb", 1)
LOAD_IMM(ldrb_31, "ldrb", 31)
LOAD_REG(ldr_reg, "ldr")
LOAD_REG(ldrh_reg, "ldrh")
LOAD_REG(ldrb_reg, "ldrb")
LOAD_REG(ldrsh_reg, "ldrsh")
LOAD_REG(ldrsb_reg, "ldrsb")
STORE_IMM(str_0, "str", 0)
STORE_IMM(str_124, "str", 124)
STORE_IMM(strh_2, "strh", 2)
STORE_IMM(strh_62, "strh", 62)
STORE_IMM(strb_1, "strb", 1)
STORE_IMM(strb_31, "strb", 31)
STORE_REG(str_reg, "str")
STORE_REG(strh_reg, "strh")
STORE_REG(strb_reg, "strb")

const unsigned bases[] = {0, 4, 20};
// Multiplied by the access size before use. For words from area + 80 they reach from area + 16
// (-16 * 4) to area + 156 (19 * 4), the last word of the area.
const int32_t register_offsets[] = {-16, -3, -1, 0, 1, 2, 3, 5, 12, 19};
const int32_t store_offsets[] = {-2, 0, 3};

// All bases are multiples of 4, so each access keeps the alignment of its offset. The furthest
// load, base 20 with offset 124, ends at byte 148 of 160.
void immediate_loads() {
    const struct {
        const char* name;
        uint32_t (*load)(const void*);
    } cases[] = {{"ldr #0", ldr_0},   {"ldr #4", ldr_4},   {"ldr #124", ldr_124},
                 {"ldrh #0", ldrh_0}, {"ldrh #2", ldrh_2}, {"ldrh #62", ldrh_62},
                 {"ldrb #0", ldrb_0}, {"ldrb #1", ldrb_1}, {"ldrb #31", ldrb_31}};
    for (const auto& c : cases) {
        put(c.name);
        for (unsigned base : bases) {
            put_char(' ');
            put_hex(c.load(area + base));
        }
        put_char('\n');
    }
}

void register_loads() {
    const struct {
        const char* name;
        uint32_t (*load)(const void*, int32_t);
        unsigned size;
    } cases[] = {{"ldr reg", ldr_reg, 4},
                 {"ldrh reg", ldrh_reg, 2},
                 {"ldrb reg", ldrb_reg, 1},
                 {"ldrsh reg", ldrsh_reg, 2},
                 {"ldrsb reg", ldrsb_reg, 1}};
    for (const auto& c : cases) {
        put(c.name);
        // Offsets from the middle of the area, negative ones included.
        for (int32_t k : register_offsets) {
            put_char(' ');
            // Scaling by the size keeps halfword and word accesses aligned even for odd k.
            put_hex(c.load(area + 80, k * static_cast<int32_t>(c.size)));
        }
        put_char('\n');
    }
}

// Each store gets a slightly different value and its own place, so the dump shows which
// instruction wrote what. For example, strh_2 on area + 4 puts c3d6 at bytes 6 and 7.
void stores() {
    const uint32_t value = 0xa1b2c3d4;
    clear_area();
    str_0(area, value);
    str_124(area, value + 1);
    strh_2(area + 4, value + 2);
    strh_62(area, value + 3);
    strb_1(area + 8, value + 4);
    strb_31(area, value + 5);
    dump_area("store imm", 128);
    clear_area();
    for (int32_t k : store_offsets) {
        // For k = -2 this writes a1b2c3d4 ^ fffffffe = 5e4d3c2a at area + 56.
        str_reg(area + 64, 4 * k, value ^ static_cast<uint32_t>(k));
        strh_reg(area + 100, 2 * k, value + static_cast<uint32_t>(k));
        strb_reg(area + 120, k, value - static_cast<uint32_t>(k));
    }
    dump_area("store reg", 160);
}

}  // namespace

int test_main() {
    fill_area();
    dump_area("area", 160);
    immediate_loads();
    register_loads();
    // Must follow the load tests, since it clears the pattern they read.
    stores();

    // Zeroed first, so a word that the routine leaves unwritten prints as zero and not as stack
    // residue. The routine gets only a pointer, so the size must be kept in step with it by hand.
    uint32_t out[32] = {};
    multiple_transfers(out);
    put_words("ldm/stm", out, 32);
    uint32_t stack[24] = {};
    stack_transfers(stack);
    put_words("push/pop", stack, 24);
    uint32_t literals[4] = {};
    literal_loads(literals);
    put_words("literal", literals, 4);
    return 0;
}
