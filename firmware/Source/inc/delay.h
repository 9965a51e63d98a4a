// Blocking waits of whole milliseconds on SysTick, which runs only inside a wait.
#ifndef DELAY_H
#define DELAY_H

#include "SKEAZ1284.h"

extern "C" {

// Set to 1 by SysTick_Handler when a period ends; cleared by the waiting thread.
extern volatile u8 times;

void SysTick_Handler(void);

// One slice: SysTick armed for nms milliseconds at SystemCoreClock, waited for, stopped.
void delay_ms_s(u16 nms);

// Waits nms milliseconds in slices of at most 419 ms, at most 100 slices.
void delay_ms(u16 nms);
}

#endif
