// Faults: unaligned word and halfword accesses (single and multiple),
// undefined instructions (UDF, UDF.W, Thumb-2 encodings ARMv6-M lacks), a
// branch that leaves Thumb state, and SVC that cannot be taken (PRIMASK set,
// or called from a handler of higher priority), each ending in HardFault with
// the faulting instruction's address stacked.
#include <stdint.h>

#include "print.h"
#include "startup.h"
#include "system_control.h"

extern "C" {
uint32_t fault_ldr(const void*);
uint32_t fault_ldrh(const void*);
uint32_t fault_ldrsh(const void*);
uint32_t fault_ldrb(const void*);
uint32_t fault_str(void*, uint32_t);
uint32_t fault_strh(void*, uint32_t);
uint32_t fault_ldm(const void*);
uint32_t fault_stm(void*);
uint32_t fault_udf();
uint32_t fault_udf_w();
uint32_t fault_ldr_w(const void*);
uint32_t fault_bx(uint32_t);
uint32_t fault_pop_pc(uint32_t);
uint32_t fault_svc_masked();
uint32_t fault_svc();
void on_hardfault(uint32_t* frame, uint32_t exc_return);
}

namespace {

struct Fault {
    unsigned count;
    uint32_t pc;
    uint32_t xpsr;
    uint32_t exc_return;
    uint32_t ipsr;
    uint32_t instruction;
};

volatile Fault fault;

alignas(4) uint8_t area[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                               0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};

uint32_t address(const void* p) {
    return reinterpret_cast<uint32_t>(p);
}

// After each case: whether it faulted, where (relative to `start`), the
// stacked xPSR's T bit, alignment bit and IPSR, EXC_RETURN and the halfword at
// the stacked PC.
void report(const char* name, uint32_t result, const void* start, bool show_result = true) {
    static unsigned seen = 0;
    put(name);
    if (fault.count == seen) {
        put(" no fault");
    } else {
        seen = fault.count;
        put(" fault at +");
        put_hex(fault.pc - (address(start) & ~1u), 4);
        put(" xpsr ");
        put_hex(fault.xpsr & 0x010003ff);
        put(" exc_return ");
        put_hex(fault.exc_return);
        put(" ipsr ");
        put_hex(fault.ipsr, 2);
        put(" insn ");
        put_hex(fault.instruction, 4);
    }
    if (show_result) {
        put(" r0 ");
        put_hex(result);
    }
    put_char('\n');
}

void put_area() {
    put("area");
    for (unsigned i = 0; i < sizeof area; i += 4) {
        put_char(' ');
        put_hex(*reinterpret_cast<const uint32_t*>(area + i));
    }
    put_char('\n');
}

bool svc_from_handler = false;

// A PC with bit 0 clear as its target: the entry of fault_udf.
uint32_t arm_state_target() {
    return address(reinterpret_cast<const void*>(fault_udf)) & ~1u;
}

}  // namespace

extern "C" void on_hardfault(uint32_t* frame, uint32_t exc_return) {
    fault.count = fault.count + 1;
    fault.pc = frame[6];
    fault.xpsr = frame[7];
    fault.exc_return = exc_return;
    fault.ipsr = scs::ipsr();
    fault.instruction = *reinterpret_cast<const uint16_t*>(frame[6] & ~1u);
    // Resume in the caller of the faulting leaf function, in Thumb state.
    frame[6] = frame[5] & ~1u;
    frame[7] |= 1u << 24;
}

extern "C" void svc_handler() {
    put("svc taken\n");
}

extern "C" void pendsv_handler() {
    if (svc_from_handler) {
        report("svc from pendsv", fault_svc(), reinterpret_cast<const void*>(fault_svc), false);
    }
}

int test_main() {
    report("ldr +0", fault_ldr(area), reinterpret_cast<const void*>(fault_ldr));
    report("ldr +1", fault_ldr(area + 1), reinterpret_cast<const void*>(fault_ldr));
    report("ldr +2", fault_ldr(area + 2), reinterpret_cast<const void*>(fault_ldr));
    report("ldr +3", fault_ldr(area + 3), reinterpret_cast<const void*>(fault_ldr));
    report("ldrh +1", fault_ldrh(area + 1), reinterpret_cast<const void*>(fault_ldrh));
    report("ldrh +2", fault_ldrh(area + 2), reinterpret_cast<const void*>(fault_ldrh));
    report("ldrsh +3", fault_ldrsh(area + 3), reinterpret_cast<const void*>(fault_ldrsh));
    report("ldrb +3", fault_ldrb(area + 3), reinterpret_cast<const void*>(fault_ldrb));
    report("str +2", fault_str(area + 2, 0xdeadbeef), reinterpret_cast<const void*>(fault_str),
           false);
    report("strh +3", fault_strh(area + 1, 0xbeef), reinterpret_cast<const void*>(fault_strh),
           false);
    put_area();
    report("ldm +4", fault_ldm(area + 4), reinterpret_cast<const void*>(fault_ldm), false);
    report("ldm +6", fault_ldm(area + 6), reinterpret_cast<const void*>(fault_ldm), false);
    report("stm +2", fault_stm(area + 2), reinterpret_cast<const void*>(fault_stm), false);
    report("udf", fault_udf(), reinterpret_cast<const void*>(fault_udf), false);
    report("udf.w", fault_udf_w(), reinterpret_cast<const void*>(fault_udf_w), false);
    report("ldr.w", fault_ldr_w(area), reinterpret_cast<const void*>(fault_ldr_w), false);
    report("bx even", fault_bx(arm_state_target()), reinterpret_cast<const void*>(fault_udf),
           false);
    report("pop pc even", fault_pop_pc(arm_state_target()),
           reinterpret_cast<const void*>(fault_udf), false);
    report("svc masked", fault_svc_masked(), reinterpret_cast<const void*>(fault_svc_masked),
           false);
    asm volatile("cpsie i" ::: "memory");
    scs::set_svc_priority(0x80);
    scs::set_pendsv_priority(0x00);
    svc_from_handler = true;
    scs::pend_pendsv();
    svc_from_handler = false;
    report("svc unmasked", fault_svc(), reinterpret_cast<const void*>(fault_svc), false);
    put_line("faults", fault.count);
    return 0;
}
