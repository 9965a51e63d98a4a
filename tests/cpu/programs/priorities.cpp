// Interrupt priorities and the NVIC: priority registers keep two bits, enable
// and pending registers read back, pending exceptions are taken in priority
// order (lower exception number first among equals) when PRIMASK clears, a
// higher-priority interrupt preempts a running handler and an equal or lower
// one waits, NMI ignores PRIMASK, WFI returns on a pending interrupt that
// PRIMASK holds off, a disabled interrupt stays pending until enabled.
#include <stdint.h>

#include "print.h"
#include "startup.h"
#include "system_control.h"

namespace {

enum class Stage { order, preempt, self_pend, clear_pending, mask_in_handler, quiet };

// Tells irq_handler which scenario is running, so it must be set before the interrupt is pended.
// Volatile because handlers read it behind the main code's back.
volatile Stage stage = Stage::quiet;
char log[160];
unsigned log_length = 0;
unsigned self_pends = 0;

// Drops characters once 159 are stored, which leaves room for the terminator put_log writes.
void note(char c) {
    if (log_length < sizeof log - 1) {
        log[log_length++] = c;
    }
}

// Logs the mark and IPSR's exception number in two hex digits. External interrupt n is exception
// 16 + n, so entering interrupt 1 gives "<11" and entering PendSV (14) gives "<0e".
void note_exception(char mark) {
    uint32_t number = scs::ipsr();
    note(mark);
    note("0123456789abcdef"[(number >> 4) & 0xf]);
    note("0123456789abcdef"[number & 0xf]);
}

// Prints the events since the last call and empties the log, so each test starts with a clean one.
void put_log(const char* label) {
    put(label);
    put_char(' ');
    log[log_length] = '\0';
    put(log);
    put_char('\n');
    log_length = 0;
}

void put_state(const char* label) {
    put(label);
    put(" ispr ");
    put_hex(scs::ispr() & 0xff, 2);
    put(" icsr ");
    put_hex(scs::icsr() & scs::kIcsrArchitectural);
    put_char('\n');
}

void cpsid() {
    asm volatile("cpsid i" ::: "memory");
}
// The ISB makes pending interrupts be taken here, before the caller's next statement; the order of
// marks in the log depends on it.
void cpsie() {
    asm volatile("cpsie i\n\tisb" ::: "memory");
}

void priority_registers() {
    scs::ipr(0) = 0xffffffff;
    put_line("ipr0 after ffffffff", scs::ipr(0));
    // With only the top two bits of each byte kept, 12 and 34 become 00, and 56 and 78 become 40:
    // 00004040.
    scs::ipr(0) = 0x12345678;
    put_line("ipr0 after 12345678", scs::ipr(0));
    scs::ipr(7) = 0x8040c000;
    put_line("ipr7 after 8040c000", scs::ipr(7));
    scs::shpr2() = 0xffffffff;
    put_line("shpr2 after ffffffff", scs::shpr2());
    scs::shpr3() = 0xffff0000;
    put_line("shpr3 after ffff0000", scs::shpr3());
    // Back to priority 0 everywhere, as the later tests set only the priorities they need.
    scs::shpr2() = 0;
    scs::shpr3() = 0;
    for (unsigned n = 0; n < 8; ++n) {
        scs::ipr(n) = 0;
    }
}

void enable_and_pending_registers() {
    // Ones clear and zeros have no effect in these registers, so this disables and unpends every
    // interrupt before the test.
    scs::icer() = 0xffffffff;
    scs::icpr() = 0xffffffff;
    scs::iser() = 0x0f;
    put_line("iser", scs::iser() & 0xff);
    // PRIMASK holds the interrupts off, so their pending state can be read instead of being
    // consumed by the handlers.
    cpsid();
    scs::ispr() = 0x05;
    scs::barrier();
    put_state("pend 0 and 2");
    scs::icpr() = 0x01;
    put_state("clear 0");
    scs::ispr() = 0x10;  // interrupt 4 is disabled: pending, but not the one to take
    put_state("pend disabled 4");
    // Must come before cpsie, or interrupt 2 would be taken and leave marks in the next test's
    // log.
    scs::icpr() = 0xff;
    scs::icer() = 0x0f;
    put_line("iser after icer", scs::iser() & 0xff);
    put_state("cleared");
    cpsie();
}

// Expected order is 1, 2, PendSV, 3, 0. Interrupts 1 and 2 share 0x40 and the lower number goes
// first; PendSV (exception 14) beats interrupt 3 (exception 19) at 0x80; interrupt 0 at 0xc0 comes
// last.
void pending_order() {
    stage = Stage::order;
    scs::set_irq_priority(0, 0xc0);
    scs::set_irq_priority(1, 0x40);
    scs::set_irq_priority(2, 0x40);
    scs::set_irq_priority(3, 0x80);
    scs::set_pendsv_priority(0x80);
    scs::iser() = 0x0f;
    cpsid();
    scs::icsr() = scs::kPendSvSet;
    scs::ispr() = 0x0f;
    scs::barrier();
    put_state("all pending");
    cpsie();
    put_log("order");
}

// Relies on the priorities pending_order left behind. The log should read
// <10<11.>11<12>12<0e>0e.<13>13.>10<14>14: PendSV at 0x80 waits for 1 and 2 but still runs before
// 0 resumes.
void preemption() {
    stage = Stage::preempt;
    scs::set_irq_priority(4, 0xc0);
    scs::iser() = 0x1f;
    scs::pend_irq(0);
    put_log("preempt");
}

void primask() {
    stage = Stage::quiet;
    cpsid();
    scs::pend_irq(1);
    put_state("primask held");
    note('.');
    cpsie();
    put_log("primask released");
    // The same check with PRIMASK written by MSR instead of CPS.
    asm volatile("movs r0, #1\n\tmsr primask, r0" ::: "r0", "memory");
    scs::pend_irq(2);
    note('.');
    asm volatile("movs r0, #0\n\tmsr primask, r0\n\tisb" ::: "r0", "memory");
    put_log("msr primask");
}

void nmi() {
    cpsid();
    scs::icsr() = scs::kNmiPendSet;
    scs::barrier();
    // The dot follows the NMI marks, unlike in primask(), where it precedes the handler's.
    note('.');
    cpsie();
    put_log("nmi under primask");
}

void wait_for_interrupt() {
    scs::set_irq_priority(5, 0x80);
    scs::iser() = 1u << 5;
    cpsid();
    scs::pend_irq(5);
    asm volatile("wfi" ::: "memory");
    // Logged before the handler's marks: WFI wakes on the pending interrupt, but PRIMASK delays
    // the handler until cpsie.
    note('w');
    cpsie();
    put_log("wfi");
}

void disabled_interrupt() {
    scs::icer() = 1u << 6;
    scs::pend_irq(6);
    note('.');
    put_state("disabled 6");
    scs::iser() = 1u << 6;
    scs::barrier();
    note('.');
    put_log("enabled 6");
}

// An active interrupt cannot preempt itself, so each new pend runs after the handler returns. Two
// re-pends give three runs: <17.>17<17.>17<17>17.
void self_pending() {
    stage = Stage::self_pend;
    scs::iser() = 1u << 7;
    scs::pend_irq(7);
    put_log("self pend");
}

void cleared_before_taken() {
    stage = Stage::clear_pending;
    scs::pend_irq(1);
    put_log("cleared");
    cpsid();
    scs::icsr() = scs::kPendSvSet;
    scs::icsr() = scs::kPendSvClear;
    cpsie();
    // PendSV was set and cleared under PRIMASK, so the log is empty here.
    put_log("pendsv cleared");
    stage = Stage::quiet;
}

// The handler's CPSID outlives its return, so PRIMASK reads 1 and interrupt 1 waits for cpsie,
// after the dot.
void masked_by_handler() {
    stage = Stage::mask_in_handler;
    scs::pend_irq(2);
    uint32_t primask;
    asm volatile("mrs %0, primask" : "=r"(primask));
    put_line("primask after handler", primask);
    scs::pend_irq(1);
    note('.');
    cpsie();
    put_log("unmasked");
    stage = Stage::quiet;
}

}  // namespace

extern "C" void irq_handler(unsigned irq) {
    note_exception('<');
    if (stage == Stage::preempt && irq == 0) {
        scs::pend_irq(1);  // higher: preempts now
        scs::pend_irq(4);  // same priority: waits
        note('.');
        scs::pend_irq(3);  // higher: preempts now
        note('.');
    } else if (stage == Stage::preempt && irq == 1) {
        scs::pend_irq(2);  // same priority: waits for this return, then comes before 0 resumes
        scs::pend_pendsv();
        // The && chain advances self_pends only for interrupt 7 in this stage.
        note('.');
    } else if (stage == Stage::self_pend && irq == 7 && self_pends++ < 2) {
        scs::pend_irq(7);
        note('.');
    } else if (stage == Stage::clear_pending && irq == 1) {
        scs::iser() = 1u << 0;
        scs::pend_irq(0);
        // Interrupt 0 has lower priority than the running handler, so it is still waiting and can
        // be withdrawn.
        scs::icpr() = 1u << 0;
    } else if (stage == Stage::mask_in_handler && irq == 2) {
        asm volatile("cpsid i" ::: "memory");  // PRIMASK is not in the frame: stays set
    } else if (irq > 7) {
        unexpected_exception();
    }
    note_exception('>');
}

extern "C" void pendsv_handler() {
    note_exception('<');
    note_exception('>');
}

extern "C" void nmi_handler() {
    note_exception('<');
    note_exception('>');
}

int test_main() {
    priority_registers();
    enable_and_pending_registers();
    pending_order();
    preemption();
    primask();
    nmi();
    wait_for_interrupt();
    disabled_interrupt();
    self_pending();
    cleared_before_taken();
    masked_by_handler();
    put_line("aircr", scs::aircr());
    put_line("ccr", scs::ccr());
    return 0;
}
