// An idle-heavy program: SysTick interrupts at a fixed rate and the main loop
// waits for each tick by polling a flag the handler sets, the way firmware
// delay loops do, and by WFI, alternately. It never ends; the run's time limit
// stops it.
#include <stdint.h>

#include "print.h"
#include "startup.h"
#include "system_control.h"

namespace {

volatile uint32_t ticks = 0;

void wait_ticks_polling(uint32_t n) {
    uint32_t start = ticks;
    while (ticks - start < n) {
    }
}

void wait_ticks_sleeping(uint32_t n) {
    uint32_t start = ticks;
    while (ticks - start < n) {
        asm volatile("wfi");
    }
}

}  // namespace

extern "C" void systick_handler() {
    ticks = ticks + 1;
}

int test_main() {
    scs::syst_rvr() = 99999;  // a tick every 100000 core cycles
    scs::syst_cvr() = 0;
    scs::syst_csr() = 0x7;  // processor clock, interrupt, enable
    for (uint32_t delay = 0;; ++delay) {
        if (delay % 2 == 0) {
            wait_ticks_polling(100);
        } else {
            wait_ticks_sleeping(100);
        }
        put_line("delay", delay);
    }
}
