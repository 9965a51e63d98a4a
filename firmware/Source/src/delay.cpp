#include "delay.h"

#include "system_SKEAZ1284.h"

namespace {

// The longest slice whose count at 40 MHz fits SysTick's 24-bit reload (419 x 40000 ticks).
constexpr u16 kLongestSliceMs = 419;
constexpr u8 kMostSlices = 100;

// Arms SysTick for one period of `ticks`, waits for its end and stops it again. False, with
// nothing armed, when SysTick refuses the count.
bool run_period(uint32_t ticks) {
    if (SysTick_Config(ticks) != 0) {
        return false;
    }
    while (times == 0) {
    }
    times = 0;
    SysTick->CTRL = 0;
    return true;
}

uint32_t ticks_per_ms() {
    return SystemCoreClock / 1000;
}

}  // namespace

extern "C" {

volatile u8 times = 0;

void SysTick_Handler(void) {
    times = 1;
}

void delay_ms_s(u16 nms) {
    if (run_period(nms * ticks_per_ms())) {
        return;
    }
    // A count too long for the reload: wait the same time in periods of one millisecond.
    for (u16 ms = 0; ms < nms; ++ms) {
        if (!run_period(ticks_per_ms())) {
            return;
        }
    }
}

void delay_ms(u16 nms) {
    for (u8 i = 0; i < kMostSlices && nms != 0; ++i) {
        if (static_cast<int32_t>(nms) - kLongestSliceMs < 0) {
            delay_ms_s(nms);
            return;
        }
        delay_ms_s(kLongestSliceMs);
        nms = static_cast<u16>(nms - kLongestSliceMs);
    }
}
}
