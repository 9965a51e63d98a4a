// A program that never ends, for the jump over repeating periods: SysTick interrupts every
// 1000 core cycles while main waits in a loop. For the first kCounted ticks the handler counts
// them in RAM and main waits for the count: every period changes RAM, so none may be skipped.
// Then main stops the counting and waits for a flag that nothing sets: the handler still runs
// every 1000 cycles, but leaves everything as it found it, so the periods repeat. The run's time
// limit ends it.
#include <stdint.h>

#include "print.h"
#include "startup.h"
#include "system_control.h"

namespace {

constexpr uint32_t kCounted = 200;

volatile uint32_t ticks = 0;
volatile uint32_t counting = 1;
volatile uint32_t never_set = 0;

}  // namespace

extern "C" void systick_handler() {
    if (counting != 0) {
        ticks = ticks + 1;
    }
}

int test_main() {
    scs::syst_rvr() = 999;
    scs::syst_cvr() = 0;
    scs::syst_csr() = 0x7;  // processor clock, interrupt, enable
    while (ticks < kCounted) {
    }
    counting = 0;
    put_line("counted", ticks);
    while (never_set == 0) {
    }
    return 0;
}
