// Interrupt handlers of the application and the console's character hook: the pulse-width
// capture, the UART receive handlers (UART2's echoes) and the PIT channel acknowledgements.
#ifndef KEA128_IT_H
#define KEA128_IT_H

#include "SKEAZ1284.h"

extern "C" {

// The low width of the last pulse the PWT measured on UART2's receive line; 0 until one is.
extern volatile u16 negative_pulse;

void PWT_IRQHandler(void);
void UART0_IRQHandler(void);
void UART1_IRQHandler(void);
void UART2_IRQHandler(void);
void PIT_CH0_IRQHandler(void);
void PIT_CH1_IRQHandler(void);
}

#endif
