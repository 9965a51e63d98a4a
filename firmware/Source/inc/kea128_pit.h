// Periodic Interrupt Timer: acknowledging a channel's timer flag.
#ifndef KEA128_PIT_H
#define KEA128_PIT_H

#include "SKEAZ1284.h"

enum PITx_CHANNEL : uint8_t { PIT_CHANNEL0 = 0, PIT_CHANNEL1 = 1 };

enum PITx_Timer_Mode : uint8_t { PIT_Mode_ms = 0, PIT_Mode_us = 1 };

// A channel, its time unit and period, for a build that arms the PIT.
struct PIT_InitTypeDef {
    PITx_Timer_Mode PIT_Mode;
    PITx_CHANNEL CHANNELx;
    uint32_t Timer;
};

extern "C" {

// Clears the channel's timer flag (written 1 to clear): one read, one write of its TFLG.
void PIT_ClearFlag(PITx_CHANNEL CHANNELx);
}

#endif
