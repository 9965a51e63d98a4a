// From reset to main: the vector table at flash address 0, the flash configuration field, the
// reset handler, the run-time entry that initialises RAM, and the default handlers. Every
// handler here is weak: a module that defines a handler of the same name replaces it.
#include <stdint.h>

#include "system_SKEAZ1284.h"

extern "C" {

// Top of the stack, and the bounds of the initialised variables: from the linker script.
extern const uint8_t __initial_sp[];

[[noreturn]] void Reset_Handler(void);
[[noreturn]] void __main(void);
void init_data_bss(void);

void NMI_Handler(void);
void HardFault_Handler(void);
void SVC_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);
void Default_Handler(void);

// The device interrupts, all on the shared loop of Default_Handler unless a module has its own.
#define DEVICE_DEFAULT __attribute__((weak, alias("Default_Handler")))
void DefaultISR(void) DEVICE_DEFAULT;
void Reserved16_IRQHandler(void) DEVICE_DEFAULT;
void Reserved17_IRQHandler(void) DEVICE_DEFAULT;
void Reserved18_IRQHandler(void) DEVICE_DEFAULT;
void Reserved19_IRQHandler(void) DEVICE_DEFAULT;
void Reserved20_IRQHandler(void) DEVICE_DEFAULT;
void FTMRE_IRQHandler(void) DEVICE_DEFAULT;
void PMC_IRQHandler(void) DEVICE_DEFAULT;
void IRQ_IRQHandler(void) DEVICE_DEFAULT;
void I2C0_IRQHandler(void) DEVICE_DEFAULT;
void I2C1_IRQHandler(void) DEVICE_DEFAULT;
void SPI0_IRQHandler(void) DEVICE_DEFAULT;
void SPI1_IRQHandler(void) DEVICE_DEFAULT;
void UART0_IRQHandler(void) DEVICE_DEFAULT;
void UART1_IRQHandler(void) DEVICE_DEFAULT;
void UART2_IRQHandler(void) DEVICE_DEFAULT;
void ADC_IRQHandler(void) DEVICE_DEFAULT;
void ACMP0_IRQHandler(void) DEVICE_DEFAULT;
void FTM0_IRQHandler(void) DEVICE_DEFAULT;
void FTM1_IRQHandler(void) DEVICE_DEFAULT;
void FTM2_IRQHandler(void) DEVICE_DEFAULT;
void RTC_IRQHandler(void) DEVICE_DEFAULT;
void ACMP1_IRQHandler(void) DEVICE_DEFAULT;
void PIT_CH0_IRQHandler(void) DEVICE_DEFAULT;
void PIT_CH1_IRQHandler(void) DEVICE_DEFAULT;
void KBI0_IRQHandler(void) DEVICE_DEFAULT;
void KBI1_IRQHandler(void) DEVICE_DEFAULT;
void Reserved42_IRQHandler(void) DEVICE_DEFAULT;
void ICS_IRQHandler(void) DEVICE_DEFAULT;
void WDOG_IRQHandler(void) DEVICE_DEFAULT;
void PWT_IRQHandler(void) DEVICE_DEFAULT;
void MSCAN_RX_IRQHandler(void) DEVICE_DEFAULT;
void MSCAN_TX_IRQHandler(void) DEVICE_DEFAULT;
#undef DEVICE_DEFAULT

// One word of the vector table: the initial stack pointer or a handler (Thumb address).
union VectorEntry {
    void (*handler)(void);
    const uint8_t* stack_top;
};

[[gnu::used, gnu::section("RESET")]] extern const VectorEntry __Vectors[48] = {
    {.stack_top = __initial_sp},
    {Reset_Handler},
    {NMI_Handler},
    {HardFault_Handler},
    {nullptr},
    {nullptr},
    {nullptr},
    {nullptr},
    {nullptr},
    {nullptr},
    {nullptr},
    {SVC_Handler},
    {nullptr},
    {nullptr},
    {PendSV_Handler},
    {SysTick_Handler},
    {Reserved16_IRQHandler},
    {Reserved17_IRQHandler},
    {Reserved18_IRQHandler},
    {Reserved19_IRQHandler},
    {Reserved20_IRQHandler},
    {FTMRE_IRQHandler},
    {PMC_IRQHandler},
    {IRQ_IRQHandler},
    {I2C0_IRQHandler},
    {I2C1_IRQHandler},
    {SPI0_IRQHandler},
    {SPI1_IRQHandler},
    {UART0_IRQHandler},
    {UART1_IRQHandler},
    {UART2_IRQHandler},
    {ADC_IRQHandler},
    {ACMP0_IRQHandler},
    {FTM0_IRQHandler},
    {FTM1_IRQHandler},
    {FTM2_IRQHandler},
    {RTC_IRQHandler},
    {ACMP1_IRQHandler},
    {PIT_CH0_IRQHandler},
    {PIT_CH1_IRQHandler},
    {KBI0_IRQHandler},
    {KBI1_IRQHandler},
    {Reserved42_IRQHandler},
    {ICS_IRQHandler},
    {WDOG_IRQHandler},
    {PWT_IRQHandler},
    {MSCAN_RX_IRQHandler},
    {MSCAN_TX_IRQHandler},
};
static_assert(sizeof(__Vectors) == 192);

// Reset: clocks first, then the hook, then a jump (not a call) to the run-time entry.
[[gnu::weak, gnu::naked]] void Reset_Handler(void) {
    asm(".syntax unified\n"
        "bl SystemInit\n"
        "bl init_data_bss\n"
        "ldr r0, =__main\n"
        "bx r0\n"
        ".ltorg\n");
}

// RAM is initialised by __main, not here.
[[gnu::weak]] void init_data_bss(void) {}

// The run-time entry: empties the stack, copies the initial values from their image in flash,
// clears everything behind them up to the top of the stack (the stack included, which is why
// nothing may be pushed here) and branches to main. Word by word: all bounds are word-aligned.
[[gnu::naked]] void __main(void) {
    asm(".syntax unified\n"
        "ldr r0, =__initial_sp\n"
        "mov sp, r0\n"
        "ldr r0, =__data_load\n"
        "ldr r1, =__data_start\n"
        "ldr r2, =__data_end\n"
        "1:\n"
        "cmp r1, r2\n"
        "bhs 2f\n"
        "ldr r3, [r0]\n"
        "str r3, [r1]\n"
        "adds r0, #4\n"
        "adds r1, #4\n"
        "b 1b\n"
        "2:\n"
        "ldr r2, =__initial_sp\n"
        "movs r3, #0\n"
        "3:\n"
        "cmp r1, r2\n"
        "bhs 4f\n"
        "str r3, [r1]\n"
        "adds r1, #4\n"
        "b 3b\n"
        "4:\n"
        "ldr r0, =main\n"
        "bx r0\n"
        ".ltorg\n");
}

// Core exceptions without a handler of their own: each stays in a loop of its own.
[[gnu::weak]] void NMI_Handler(void) {
    for (;;) {
    }
}

[[gnu::weak]] void HardFault_Handler(void) {
    for (;;) {
    }
}

[[gnu::weak]] void SVC_Handler(void) {
    for (;;) {
    }
}

[[gnu::weak]] void PendSV_Handler(void) {
    for (;;) {
    }
}

[[gnu::weak]] void SysTick_Handler(void) {
    for (;;) {
    }
}

// The one loop of every device interrupt without a handler of its own.
[[gnu::weak]] void Default_Handler(void) {
    for (;;) {
    }
}
}

namespace {

// The flash configuration field at 0x400, read by the chip at reset.
[[gnu::used, gnu::section(".flash_config")]] const uint8_t flash_configuration[16] = {
    // 0x400: backdoor comparison key, erased
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    // 0x408: reserved, erased
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF,  // 0x40E FPROT: no flash region protected
    0xFE,  // 0x40F FSEC: the chip stays unsecured
};

}  // namespace
