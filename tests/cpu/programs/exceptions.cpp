// Exception entry and return through SVCall and PendSV: the stacked 8-word
// frame, EXC_RETURN, IPSR and ICSR in the handler, the stack alignment bit
// when SP was not 8-byte aligned, frames on the process stack, SVC numbers,
// the handler's r0 returned to the caller, preemption of a handler by a
// higher-priority exception and tail-chaining into a lower one.
#include <stdint.h>

#include "print.h"
#include "startup.h"
#include "system_control.h"

extern "C" {
void svc_frame(uint32_t* after);
void svc_frame_shifted(uint32_t* after);
void svc_on_process_stack(uint32_t* after, uint32_t* psp_top);
void svc_numbered();
void pendsv_frame(uint32_t* after);
extern const char svc_frame_site[], pendsv_window_start[], pendsv_window_end[];
void on_svc(uint32_t* frame, uint32_t exc_return);
void on_pendsv(uint32_t* frame, uint32_t exc_return);
}

namespace {

struct Entry {
    uint32_t frame[8];
    uint32_t frame_address;
    uint32_t exc_return;
    uint32_t ipsr;
    uint32_t icsr;
    uint32_t control;
    uint32_t msp;
    uint32_t psp;
};

Entry last_svc;
Entry pendsv_entries[2];  // the latest PendSV entry and the one before
unsigned pendsv_count = 0;
char log[64];
unsigned log_length = 0;

void note(char c) {
    if (log_length < sizeof log - 1) {
        log[log_length++] = c;
    }
}

void record(Entry& entry, const uint32_t* frame, uint32_t exc_return) {
    for (unsigned i = 0; i < 8; ++i) {
        entry.frame[i] = frame[i];
    }
    entry.frame_address = reinterpret_cast<uint32_t>(frame);
    entry.exc_return = exc_return;
    entry.ipsr = scs::ipsr();
    entry.icsr = scs::icsr() & scs::kIcsrArchitectural;
    entry.control = scs::control();
    asm volatile("mrs %0, msp" : "=r"(entry.msp));
    asm volatile("mrs %0, psp" : "=r"(entry.psp));
}

void put_entry(const char* label, const Entry& entry) {
    put(label);
    put(" frame");
    for (uint32_t word : entry.frame) {
        put_char(' ');
        put_hex(word);
    }
    put_char('\n');
    put(label);
    put(" exc_return ");
    put_hex(entry.exc_return);
    put(" ipsr ");
    put_hex(entry.ipsr);
    put(" icsr ");
    put_hex(entry.icsr);
    put(" control ");
    put_hex(entry.control);
    put_char('\n');
}

alignas(8) uint32_t process_stack[64];

// One SVC with known registers: the frame, where it was put relative to the
// caller's SP, and what the caller has after the return.
void svc_frame_case(const char* label, void (*enter)(uint32_t*)) {
    uint32_t after[10] = {};
    enter(after);
    put_entry(label, last_svc);
    uint32_t sp = after[6];
    put(label);
    put(" sp%8 ");
    put_hex(sp % 8, 1);
    put(" frame below sp ");
    put_hex(sp - last_svc.frame_address);
    put(" msp at entry below sp ");
    put_hex(sp - last_svc.msp);
    put(" return pc ");
    put(last_svc.frame[6] == reinterpret_cast<uint32_t>(svc_frame_site) + 2 ? "=" : "wrong");
    put_char('\n');
    put_words(label, after, 10);
}

}  // namespace

extern "C" void on_svc(uint32_t* frame, uint32_t exc_return) {
    record(last_svc, frame, exc_return);
    auto pc = reinterpret_cast<const uint16_t*>(frame[6]);
    uint32_t number = pc[-1] & 0xff;
    note('s');
    note("0123456789abcdef"[number >> 4]);
    note("0123456789abcdef"[number & 0xf]);
    if (number == 0x80) {
        // SPSEL cannot be written in Handler mode.
        asm volatile("movs r0, #2\n\tmsr control, r0\n\tisb" ::: "r0", "memory");
        note(scs::control() == 0 ? '0' : '!');
    }
    if (number == 3) {
        // PendSV above SVCall preempts this handler; below it, waits for the return.
        scs::set_pendsv_priority(0x40);
        scs::pend_pendsv();
        note('|');
        scs::set_pendsv_priority(0xc0);
        scs::pend_pendsv();
        note('/');
    }
    frame[0] = 0x5c000000 | number;
}

extern "C" void on_pendsv(uint32_t* frame, uint32_t exc_return) {
    record(pendsv_entries[pendsv_count++ % 2], frame, exc_return);
    note('p');
    note("0123456789abcdef"[(frame[7] >> 4) & 0xf]);
    note("0123456789abcdef"[frame[7] & 0xf]);
}

int test_main() {
    scs::set_svc_priority(0x80);
    scs::set_pendsv_priority(0xc0);

    svc_frame_case("svc", svc_frame);
    svc_frame_case("svc shifted", svc_frame_shifted);

    uint32_t after[2] = {};
    svc_on_process_stack(after, process_stack + 64);
    put_entry("svc psp", last_svc);
    put_line("svc psp frame below sp", after[1] - last_svc.frame_address);
    put_line("svc psp msp in handler", last_svc.msp == last_svc.psp ? 1 : 0);
    put_line("svc psp r0", after[0]);

    svc_numbered();
    put("log ");
    put(log);
    put_char('\n');
    put_line("control after svc", scs::control());
    // The nested entry interrupted C code somewhere after the pend: its
    // return address is not exact.
    pendsv_entries[0].frame[6] = 0;
    put_entry("nested pendsv", pendsv_entries[0]);
    put_entry("chained pendsv", pendsv_entries[1]);

    uint32_t pendsv_after[6] = {};
    pendsv_frame(pendsv_after);
    Entry& last_pendsv = pendsv_entries[0];
    uint32_t pc = last_pendsv.frame[6];
    last_pendsv.frame[6] = 0;
    put_entry("pendsv", last_pendsv);
    put_line("pendsv pc in window", pc > reinterpret_cast<uint32_t>(pendsv_window_start) &&
                                            pc <= reinterpret_cast<uint32_t>(pendsv_window_end)
                                        ? 1
                                        : 0);
    put_words("pendsv after", pendsv_after, 6);
    return 0;
}
