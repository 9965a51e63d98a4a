@ Calls and jumps: BL forward and backward over a long distance, BLX and BX
@ through registers, MOV PC and ADD PC (which ignore bit 0), POP {PC}.
    .syntax unified
    .thumb
    .text

    .type far_behind, %function
    .thumb_func
far_behind:
    mov r0, lr
    bx lr
    .size far_behind, . - far_behind

    .space 8192

@ calls(out): out[2k] = the link register a callee saw, out[2k+1] = the
@ return address it should have seen (odd: Thumb).
    .global calls
    .type calls, %function
    .thumb_func
calls:
    push {r4-r7, lr}
    mov r7, r0
    bl far_ahead
1:  str r0, [r7, #0]
    ldr r1, =1b + 1
    str r1, [r7, #4]
    bl far_behind
2:  str r0, [r7, #8]
    ldr r1, =2b + 1
    str r1, [r7, #12]
    ldr r3, =far_ahead + 1
    blx r3
3:  str r0, [r7, #16]
    ldr r1, =3b + 1
    str r1, [r7, #20]
    @ BX to a target that comes back through BX with another register
    ldr r3, =bx_target + 1
    ldr r2, =4f + 1
    bx r3
4:  str r0, [r7, #24]               @ out[6] = the target's mark
    @ MOV PC with bit 0 set and clear: both land on the aligned address
    movs r0, #0
    ldr r3, =5f + 1
    mov pc, r3
    movs r0, #1                     @ skipped
5:  ldr r3, =6f
    mov pc, r3
    adds r0, #2                     @ skipped
6:  str r0, [r7, #28]               @ out[7] = 0
    @ ADD PC, Rm: a computed jump relative to the instruction address + 4
    movs r0, #0
    movs r2, #4
    add pc, r2
    adds r0, #1                     @ skipped (the add + 2)
    adds r0, #2                     @ skipped (the add + 4)
    adds r0, #4                     @ skipped (the add + 6)
    adds r0, #8                     @ lands here: PC + 4 = the add + 8
    str r0, [r7, #32]               @ out[8] = 8
    @ POP {PC} returning into a BL'd helper's caller
    bl pop_return
7:  str r0, [r7, #36]               @ out[9] = the helper's link register
    ldr r1, =7b + 1
    str r1, [r7, #40]
    @ BLX LR: branches to the old LR and links the new one
    ldr r1, =far_ahead + 1
    mov lr, r1
    blx lr
8:  str r0, [r7, #44]               @ out[11] = the link register far_ahead saw
    ldr r1, =8b + 1
    str r1, [r7, #48]
    pop {r4-r7, pc}

    .type bx_target, %function
    .thumb_func
bx_target:
    ldr r0, =0xb0b0b0b0
    bx r2

    .type pop_return, %function
    .thumb_func
pop_return:
    push {r1, lr}
    ldr r0, [sp, #4]
    pop {r1, pc}
    .ltorg
    .size calls, . - calls

    .space 8192

    .type far_ahead, %function
    .thumb_func
far_ahead:
    mov r0, lr
    bx lr
    .size far_ahead, . - far_ahead
