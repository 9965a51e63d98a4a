@ Instructions that fault. Each is a leaf function, so that the HardFault
@ handler can resume the caller at the stacked LR.
    .syntax unified
    .thumb
    .text
#include "handler_entry.inc"

    .global hardfault_handler
    .type hardfault_handler, %function
    .thumb_func
hardfault_handler:
    frame_and_exc_return
    push {r4, lr}
    bl on_hardfault
    pop {r4, pc}
    .size hardfault_handler, . - hardfault_handler

    .macro leaf name
    .global \name
    .type \name, %function
    .thumb_func
\name:
    .endm

    leaf fault_ldr
    ldr r0, [r0]
    bx lr

    leaf fault_ldrh
    ldrh r0, [r0]
    bx lr

    leaf fault_ldrsh
    movs r1, #0
    ldrsh r0, [r0, r1]
    bx lr

    leaf fault_ldrb
    ldrb r0, [r0]
    bx lr

    leaf fault_str
    str r1, [r0]
    bx lr

    leaf fault_strh
    strh r1, [r0, #2]
    bx lr

    leaf fault_ldm
    ldm r0!, {r1, r2}
    movs r0, #0
    bx lr

    leaf fault_stm
    stm r0!, {r1, r2}
    movs r0, #0
    bx lr

    leaf fault_udf
    udf #0
    bx lr

    leaf fault_udf_w
    .inst.w 0xf7f0a000              @ UDF.W
    bx lr

    leaf fault_ldr_w
    .inst.w 0xf8d00000              @ LDR.W r0, [r0]: not in ARMv6-M
    bx lr

    leaf fault_bx
    bx r0                           @ with bit 0 clear: leaves Thumb state

    leaf fault_pop_pc
    push {r0}
    pop {pc}                        @ with bit 0 clear: leaves Thumb state

    leaf fault_svc_masked
    cpsid i
    svc #5                          @ SVCall cannot be taken: escalates
    cpsie i
    bx lr

    leaf fault_svc
    svc #6
    bx lr
