/*
 * Ends a PIT channel's interrupt request, which would otherwise re-enter its handler endlessly.
 */
#include "kea128_pit.h"

extern "C" {

void PIT_ClearFlag(PITx_CHANNEL CHANNELx) {
    volatile uint32_t& flag = PIT->CHANNEL[CHANNELx].TFLG;
    flag = flag | PIT_TFLG_TIF;
}
}
