// Clock and watchdog set-up, the clock frequencies derived from it, and the NVIC call that gives
// a device interrupt its priority and enables it.
#ifndef SYSTEM_SKEAZ1284_H
#define SYSTEM_SKEAZ1284_H

#include "SKEAZ1284.h"

extern "C" {

// Core and bus clock in Hz; their initial values match the set-up SystemInit makes.
extern uint32_t SystemCoreClock;
extern uint32_t SystemBusClock;

// Watchdog off, ICS on its FLL referenced to the 8 MHz crystal: 40 MHz core, 20 MHz bus.
// Runs before RAM is initialised, so it touches registers only.
void SystemInit(void);

// Recomputes SystemCoreClock and SystemBusClock from the clock registers as they stand.
void SystemCoreClockUpdate(void);

// Sets a device interrupt's priority (0 most urgent to 3), then enables it.
void NVIC_Init(IRQn_Type IRQn, uint16_t Priority);
}

#endif
