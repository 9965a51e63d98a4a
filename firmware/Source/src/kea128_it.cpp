#include "kea128_it.h"

#include "console.h"
#include "kea128_gpio.h"
#include "kea128_pit.h"
#include "kea128_uart.h"

namespace {

// Reads and drops every byte that waits in a UART's receive buffer: reading UART_S1 with RDRF
// set and then UART_D clears RDRF, so the interrupt ends.
void discard_received(UART_Type* uart) {
    while ((uart->S1 & UART_S1_RDRF) != 0) {
        (void)uart->D;
    }
}

// Acknowledges a PWT flag: a read of PWT_R1 and a write of it with that bit inverted.
void acknowledge(uint32_t flag) {
    PWT->R1 = PWT->R1 ^ flag;
}

}  // namespace

extern "C" {

volatile u16 negative_pulse = 0;

void PWT_IRQHandler(void) {
    if ((PWT->R1 & PWT_R1_PWTOV) != 0) {
        acknowledge(PWT_R1_PWTOV);
    }
    if ((PWT->R1 & PWT_R1_PWTRDY) != 0) {
        (void)PWT->R1;
        acknowledge(PWT_R1_PWTRDY);
        negative_pulse = static_cast<u16>(PWT->R2 & PWT_R2_NPW);
        (void)PWT->R1;
        acknowledge(PWT_R1_PWTRDY);
    }
}

int fputc(int ch, FILE* /*f*/) {
    UART_SendData(UART2, static_cast<uint8_t>(ch & 0xFF));
    while (UART_GetFlagStatus(UART2, UART_Flag_TC) == SET) {
    }
    return ch;
}

void UART0_IRQHandler(void) {
    discard_received(UART0);
}

void UART1_IRQHandler(void) {
    discard_received(UART1);
}

// The echo: every received byte goes straight back, unchanged.
void UART2_IRQHandler(void) {
    while ((UART2->S1 & UART_S1_RDRF) != 0) {
        const uint8_t byte = UART2->D;
        UART_SendData(UART2, byte);
    }
}

void PIT_CH0_IRQHandler(void) {
    PIT_ClearFlag(PIT_CHANNEL0);
}

void PIT_CH1_IRQHandler(void) {
    PIT_ClearFlag(PIT_CHANNEL1);
    GPIO_ToggleBit(PTC, GPIO_Pin_1);
}
}
