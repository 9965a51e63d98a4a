// The auto-baud echo: measure the first low pulse on UART2's receive line, set UART2 up at
// 100000000 / n bit/s, echo what arrives, and print the identification line every 500 ms.
#include "console.h"
#include "delay.h"
#include "kea128_gpio.h"
#include "kea128_it.h"
#include "kea128_uart.h"
#include "system_SKEAZ1284.h"

namespace {

constexpr const char* kCreditLine = "Orvel Labs auto-baud echo \n";

constexpr u16 kHeartbeatMs = 500;

// Rate of the host from the low-pulse count n: 1 / (n x 0.01) x 1000000 in double precision,
// one rounding per operation in this order, truncated. It equals 100000000 / n for every
// count from 1 to 65535.
uint32_t baud_rate(u16 n) {
    const double x = n;
    const double t = x * 0.01;
    const double q = 1.0 / t;
    const double r = q * 1000000.0;
    return static_cast<uint32_t>(r);
}

}  // namespace

// Starts the PWT measuring the low pulses of UART2's receive line (prescaler 1: 20 MHz at the
// 40 MHz timer clock) with its ready and overflow interrupts at the most urgent priority.
extern "C" void PWT_Init(void) {
    SIM->SCGC = SIM->SCGC | SIM_SCGC_PWT;
    SIM->SOPT1 = SIM->SOPT1 | (2u << SIM_SOPT1_UARTPWTS_SHIFT);
    PWT->R1 = PWT->R1 | (3u << PWT_R1_PINSEL_SHIFT);
    PWT->R1 = PWT->R1 | (1u << PWT_R1_PRE_SHIFT);
    PWT->R1 = PWT->R1 | (2u << PWT_R1_EDGE_SHIFT);
    PWT->R1 = PWT->R1 | PWT_R1_POVIE;
    PWT->R1 = PWT->R1 | PWT_R1_PRDYIE;
    PWT->R1 = PWT->R1 | PWT_R1_PWTIE;
    SIM->SCGC = SIM->SCGC | SIM_SCGC_UART2;
    UART2->C2 = UART2->C2 | UART_C2_RE;
    PWT->R1 = PWT->R1 | PWT_R1_PWTEN;
    NVIC_Init(PWT_IRQn, 0);
}

int main() {
    GPIO_InitTypeDef GPIO_InitStructure;
    UART_InitTypeDef UART_InitStruct;

    SystemCoreClockUpdate();

    GPIO_InitStructure.GPIO_Pin = GPIO_Pin_0 | GPIO_Pin_1 | GPIO_Pin_2 | GPIO_Pin_3;
    GPIO_InitStructure.GPIOx = PTC;
    GPIO_InitStructure.GPIO_InitState = Bit_RESET;
    GPIO_InitStructure.GPIO_Mode = GPIO_Mode_OUT;
    GPIO_Init(&GPIO_InitStructure);

    GPIO_InitStructure.GPIOx = PTD;
    GPIO_InitStructure.GPIO_Mode = GPIO_Mode_IPD;
    GPIO_InitStructure.GPIO_Pin = GPIO_Pin_0 | GPIO_Pin_1;
    GPIO_Init(&GPIO_InitStructure);

    PWT_Init();

    // A count that turns 0 after the wait (a capture of width 0 in between) has no rate: wait
    // again. The PWT is stopped by then, so like an idle line this waits until reset.
    u16 n;
    do {
        while (negative_pulse == 0) {
        }
        PWT->R1 = PWT->R1 & ~PWT_R1_PWTEN;
        n = negative_pulse;
    } while (n == 0);

    UART_InitStruct.UART_BaudRate = baud_rate(n);
    UART_InitStruct.UART_WordLength = UART_WordLength_8b;
    UART_InitStruct.UART_StopBits = UART_StopBits_1;
    UART_InitStruct.UART_Parity = UART_Parity_No;
    UART_InitStruct.UART_Mode = UART_Mode_Rx | UART_Mode_Tx;
    UART_InitStruct.UART_PIN = RX_PD6_TX_PD7;
    UART_Init(UART2, &UART_InitStruct);
    UART_ITConfig(UART2, UART_IT_RXNE, ENABLE);
    NVIC_Init(UART2_IRQn, 2);

    printf("ORVEL-DK42 \n");
    printf(kCreditLine);

    for (;;) {
        GPIO_ToggleBit(PTC, GPIO_Pin_0);
        printf("ORVEL-DK42 ");
        printf(kCreditLine);
        delay_ms(kHeartbeatMs);
    }
}
