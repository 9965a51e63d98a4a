#include "startup.h"

#include <stddef.h>
#include <stdint.h>

#include "print.h"
#include "semihosting.h"

extern "C" {

extern uint32_t __data_start[], __data_end[], __data_load[];
extern uint32_t __bss_start[], __bss_end[];
extern uint32_t __stack_top[];

// The compiler may turn loops and aggregate copies into these calls.
void* memcpy(void* to, const void* from, size_t n) {
    auto* d = static_cast<unsigned char*>(to);
    auto* s = static_cast<const unsigned char*>(from);
    while (n-- > 0) {
        *d++ = *s++;
    }
    return to;
}

void* memset(void* to, int value, size_t n) {
    auto* d = static_cast<unsigned char*>(to);
    while (n-- > 0) {
        *d++ = static_cast<unsigned char>(value);
    }
    return to;
}

[[noreturn]] void reset_handler() {
    for (uint32_t *to = __data_start, *from = __data_load; to < __data_end;) {
        *to++ = *from++;
    }
    for (uint32_t* to = __bss_start; to < __bss_end;) {
        *to++ = 0;
    }
    semihosting_exit(test_main() == 0);
}

[[noreturn]] void unexpected_exception() {
    uint32_t ipsr;
    asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    put_line("unexpected exception", ipsr);
    semihosting_exit(false);
}

void default_handler() {
    unexpected_exception();
}

void nmi_handler() __attribute__((weak, alias("default_handler")));
void hardfault_handler() __attribute__((weak, alias("default_handler")));
void svc_handler() __attribute__((weak, alias("default_handler")));
void pendsv_handler() __attribute__((weak, alias("default_handler")));
void systick_handler() __attribute__((weak, alias("default_handler")));

__attribute__((weak)) void irq_handler(unsigned) {
    unexpected_exception();
}

// Every interrupt enters here; the number comes from IPSR.
void irq_entry() {
    uint32_t ipsr;
    asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    irq_handler(ipsr - 16);
}

using Vector = void (*)();

__attribute__((section(".vectors"), used)) const Vector vector_table[48] = {
    reinterpret_cast<Vector>(__stack_top),
    reset_handler,
    nmi_handler,
    hardfault_handler,
    unexpected_exception,
    unexpected_exception,
    unexpected_exception,
    unexpected_exception,
    unexpected_exception,
    unexpected_exception,
    unexpected_exception,
    svc_handler,
    unexpected_exception,
    unexpected_exception,
    pendsv_handler,
    systick_handler,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
    irq_entry,
};
}
