#pragma once

// The start-up of a CPU test program: the vector table (16 system exceptions
// and 32 interrupts) and the reset path. A program defines `test_main` and
// whichever handlers it uses; every other exception ends the program with
// "unexpected exception N" and a failing exit.
extern "C" {
int test_main();

void nmi_handler();
void hardfault_handler();
void svc_handler();
void pendsv_handler();
void systick_handler();
void irq_handler(unsigned irq);  // all 32 interrupts, irq = exception number - 16

[[noreturn]] void unexpected_exception();
}
