@ Exception entry and return: handlers that hand the stacked frame and
@ EXC_RETURN to C, and Thread-mode code that enters exceptions with every
@ stacked register holding a known value.
    .syntax unified
    .thumb
    .text

#include "handler_entry.inc"

@ SVCall returns through POP {PC}
    .global svc_handler
    .type svc_handler, %function
    .thumb_func
svc_handler:
    frame_and_exc_return
    push {r4, lr}
    bl on_svc
    pop {r4, pc}
    .size svc_handler, . - svc_handler

@ PendSV returns through BX LR
    .global pendsv_handler
    .type pendsv_handler, %function
    .thumb_func
pendsv_handler:
    frame_and_exc_return
    push {r4, lr}
    bl on_pendsv
    pop {r4}
    pop {r0}
    mov lr, r0
    bx lr
    .size pendsv_handler, . - pendsv_handler

    .macro set_stacked_registers
    ldr r0, =0xa0a0a0a0
    ldr r1, =0xa1a1a1a1
    ldr r2, =0xa2a2a2a2
    ldr r3, =0xa3a3a3a3
    ldr r4, =0xacacacac
    mov r12, r4
    ldr r4, =0xaeaeaeae
    mov lr, r4
    ldr r4, =0xb4b4b4b4
    ldr r5, =0xb5b5b5b5
    .endm

@ svc_frame(after): SVC #0x2a with known registers and flags NZ..V set.
@ after[0..6] = r0..r6 on return (r6 = SP at the SVC), after[7] = APSR,
@ after[8] = r12, after[9] = LR.
    .global svc_frame
    .type svc_frame, %function
    .thumb_func
svc_frame:
    push {r4-r7, lr}
    mov r7, r0
    ldr r6, =0x90000000
    msr apsr_nzcvq, r6
    set_stacked_registers
    mov r6, sp
    .global svc_frame_site
svc_frame_site:
    svc #0x2a
    stmia r7!, {r0-r6}
    mrs r0, apsr
    mov r1, r12
    mov r2, lr
    stmia r7!, {r0-r2}
    pop {r4-r7, pc}
    .size svc_frame, . - svc_frame

@ The same with SP four bytes further down.
    .global svc_frame_shifted
    .type svc_frame_shifted, %function
    .thumb_func
svc_frame_shifted:
    push {r4, lr}
    sub sp, #4
    bl svc_frame
    add sp, #4
    pop {r4, pc}
    .size svc_frame_shifted, . - svc_frame_shifted

@ svc_on_process_stack(after, psp_top): SVC #7 from Thread mode on the
@ process stack; after[0] = r0 on return, after[1] = SP at the SVC.
    .global svc_on_process_stack
    .type svc_on_process_stack, %function
    .thumb_func
svc_on_process_stack:
    push {r4-r7, lr}
    msr psp, r1
    movs r2, #2
    msr control, r2
    isb
    mov r7, r0
    mov r6, sp
    movs r0, #0
    svc #7
    str r0, [r7, #0]
    str r6, [r7, #4]
    movs r2, #0
    msr control, r2
    isb
    pop {r4-r7, pc}
    .size svc_on_process_stack, . - svc_on_process_stack

@ svc_numbered(): SVCs #0, #1, #0x80, #0xff, #3 (which pends PendSV inside
@ the handler) in a row; the handler logs each number.
    .global svc_numbered
    .type svc_numbered, %function
    .thumb_func
svc_numbered:
    push {r4, lr}
    svc #0
    svc #1
    svc #0x80
    svc #0xff
    svc #3
    pop {r4, pc}
    .size svc_numbered, . - svc_numbered

@ pendsv_frame(after): pends PendSV with known registers and flags Z and C
@ set; the exception is taken somewhere between pendsv_window_start and
@ pendsv_window_end. after[0..3] = r0..r3, after[4] = APSR, after[5] = r12
@ on return.
    .global pendsv_frame
    .type pendsv_frame, %function
    .thumb_func
pendsv_frame:
    push {r4-r7, lr}
    mov r7, r0
    ldr r6, =0x60000000
    msr apsr_nzcvq, r6
    ldr r6, =0xe000ed04
    ldr r0, =0x10000000
    mov r8, r0
    set_stacked_registers
    mov r4, r8
    .global pendsv_window_start
pendsv_window_start:
    str r4, [r6]
    dsb
    isb
    .global pendsv_window_end
pendsv_window_end:
    stmia r7!, {r0-r3}
    mrs r0, apsr
    mov r1, r12
    stmia r7!, {r0, r1}
    pop {r4-r7, pc}
    .size pendsv_frame, . - pendsv_frame
