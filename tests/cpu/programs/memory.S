@ Load/store multiple, stack and PC-relative transfers, in assembly so that the
@ register lists and offsets are exactly the ones written here.
    .syntax unified
    .thumb
    .text

@ multiple_transfers(out): out[0..31] receives what the transfers left.
    .global multiple_transfers
    .type multiple_transfers, %function
    .thumb_func
multiple_transfers:
    push {r4-r7, lr}
    mov r7, r0                      @ out
    ldr r1, =0x11111111
    ldr r2, =0x22222222
    ldr r3, =0x33333333
    ldr r4, =0x44444444
    @ STMIA with writeback: out[0..3] = r1..r4, r0 moves on by 16
    stmia r0!, {r1-r4}
    str r0, [r7, #16]               @ out[4] = &out[4]
    @ LDMIA with writeback from out[0]: r0 ends past the loaded words
    mov r0, r7
    ldmia r0!, {r4-r6}
    str r4, [r7, #20]               @ out[5..7] = loaded words
    str r5, [r7, #24]
    str r6, [r7, #28]
    str r0, [r7, #32]               @ out[8] = &out[3]
    @ LDM with the base in the list: no writeback, the base gets the loaded word
    mov r0, r7
    ldm r0, {r0, r1, r2}
    str r0, [r7, #36]               @ out[9..11]
    str r1, [r7, #40]
    str r2, [r7, #44]
    @ STMIA with the base the lowest register of the list stores its old value
    mov r0, r7
    adds r0, #48
    mov r5, r0
    ldr r1, =0x55555555
    stmia r0!, {r0, r1}             @ out[12] = &out[12], out[13] = r1
    str r0, [r7, #56]               @ out[14] = &out[14]
    @ single-register LDM and STM
    mov r0, r7
    adds r0, #60
    ldr r1, =0x66666666
    stmia r0!, {r1}                 @ out[15]
    mov r6, r0
    subs r0, #4
    ldmia r0!, {r2}
    str r2, [r7, #64]               @ out[16] = 0x66666666
    subs r6, r0
    str r6, [r7, #68]               @ out[17] = 0: both ended at the same place
    @ the full low register list
    mov r0, r7
    adds r0, #72                    @ out[18..25]
    movs r1, #1
    movs r2, #2
    movs r3, #3
    movs r4, #4
    movs r5, #5
    movs r6, #6
    mov r8, r7
    movs r7, #7
    mov r9, r0
    stmia r0!, {r0-r7}
    mov r7, r8
    mov r1, r9
    subs r0, r1
    str r0, [r7, #104]              @ out[26] = 32
    @ load the words 1..6 back in one go
    mov r0, r9
    adds r0, #4
    ldmia r0!, {r1-r6}
    adds r1, r2
    adds r1, r3
    adds r1, r4
    adds r1, r5
    adds r1, r6
    str r1, [r7, #108]              @ out[27] = 1 + 2 + ... + 6
    mov r1, r9
    subs r0, r1
    str r0, [r7, #112]              @ out[28] = 4 + 24
    pop {r4-r7, pc}
    .size multiple_transfers, . - multiple_transfers

@ stack_transfers(out): PUSH/POP order and SP movement, SP-relative loads and
@ stores up to the largest offset, ADD/SUB SP.
    .global stack_transfers
    .type stack_transfers, %function
    .thumb_func
stack_transfers:
    push {r4-r7, lr}
    mov r7, r0
    mov r6, sp
    ldr r1, =0xa1a1a1a1
    ldr r2, =0xb2b2b2b2
    ldr r3, =0xc3c3c3c3
    push {r1, r2, r3}
    mov r5, sp
    subs r5, r6, r5
    str r5, [r7, #0]                @ out[0] = 12
    ldr r4, [sp, #0]
    str r4, [r7, #4]                @ out[1] = r1, the lowest register at the lowest address
    ldr r4, [sp, #8]
    str r4, [r7, #8]                @ out[2] = r3
    pop {r4, r5}
    str r4, [r7, #12]               @ out[3] = r1
    str r5, [r7, #16]               @ out[4] = r2
    pop {r4}
    str r4, [r7, #20]               @ out[5] = r3
    mov r5, sp
    subs r5, r6, r5
    str r5, [r7, #24]               @ out[6] = 0
    @ SP-relative store and load at the largest offset (1020)
    sub sp, #508
    sub sp, #508
    sub sp, #8
    ldr r1, =0xd4d4d4d4
    str r1, [sp, #1020]
    str r2, [sp, #4]
    ldr r4, [sp, #1020]
    str r4, [r7, #28]               @ out[7] = 0xd4d4d4d4
    mov r4, r6
    subs r4, #4
    ldr r4, [r4]
    str r4, [r7, #32]               @ out[8] = the same word, seen at its address
    add r4, sp, #1020
    subs r4, r6, r4
    str r4, [r7, #36]               @ out[9] = 4
    add sp, #508
    add sp, #508
    add sp, #8
    mov r4, sp
    subs r4, r6, r4
    str r4, [r7, #40]               @ out[10] = 0
    @ ADD SP, Rm and ADD Rd, SP, Rd
    movs r1, #16
    negs r1, r1
    add sp, r1
    movs r2, #12
    add r2, sp, r2
    subs r2, r6, r2
    str r2, [r7, #44]               @ out[11] = 16 - 12 = 4
    movs r1, #16
    add sp, r1
    mov r4, sp
    subs r4, r6, r4
    str r4, [r7, #48]               @ out[12] = 0
    @ POP into PC returns (with interworking) to the pushed address
    bl pop_pc_helper
    str r0, [r7, #52]               @ out[13] = what the helper returned
    pop {r4-r7, pc}

    .type pop_pc_helper, %function
    .thumb_func
pop_pc_helper:
    push {r4, lr}
    ldr r0, =0x600dcafe
    pop {r4, pc}
    .size stack_transfers, . - stack_transfers

@ literal_loads(out): LDR (literal) and ADR from a word-aligned and from a
@ halfword-aligned instruction address (the PC is aligned down to a word).
    .global literal_loads
    .type literal_loads, %function
    .thumb_func
    .align 2
literal_loads:
    ldr r1, 1f                      @ at a word-aligned address
    nop
    ldr r2, 1f                      @ at a halfword-aligned address
    adr r3, 1f
    str r1, [r0, #0]
    str r2, [r0, #4]
    adr r1, 2f
    subs r1, r3
    str r1, [r0, #8]                @ 4: the two literals are a word apart
    ldr r1, 2f
    str r1, [r0, #12]
    bx lr
    .align 2
1:  .word 0x1badb002
2:  .word 0xfeedf00d
    .size literal_loads, . - literal_loads
