#include "startup.h"

#include <stddef.h>
#include <stdint.h>

#include "print.h"
#include "semihosting.h"
#include "system_control.h"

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

// The SKEAZ128 (a Cortex-M0+) starts with its watchdog running, which would reset the chip
// after about a second: switch it off as every image for the chip does, with its
// configuration written directly after reset. QEMU's microbit is a Cortex-M0 without it.
void stop_watchdog() {
    const uint32_t cpuid = *reinterpret_cast<volatile uint32_t*>(0xE000ED00);
    constexpr uint32_t kCortexM0Plus = 0xC60;
    if (((cpuid >> 4) & 0xFFF) != kCortexM0Plus) {
        return;
    }
    *reinterpret_cast<volatile uint16_t*>(0x40052004) = 0xE803;  // TOVAL
    *reinterpret_cast<volatile uint8_t*>(0x40052001) = 0x01;     // CS2: 1 kHz clock
    *reinterpret_cast<volatile uint8_t*>(0x40052000) = 0x20;     // CS1: UPDATE, EN off
}

[[noreturn]] void reset_handler() {
    stop_watchdog();
    for (uint32_t *to = __data_start, *from = __data_load; to < __data_end;) {
        *to++ = *from++;
    }
    for (uint32_t* to = __bss_start; to < __bss_end;) {
        *to++ = 0;
    }
    semihosting_exit(test_main() == 0);
}

[[noreturn]] void unexpected_exception() {
    put_line("unexpected exception", scs::ipsr());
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
    irq_handler(scs::ipsr() - 16);
}

// Erased but for FSEC, which leaves the SKEAZ128 unsecured.
__attribute__((section(".flash_config"), used)) const uint8_t flash_configuration[16] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};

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
