@ High registers through MOV, ADD and CMP; the PC as an operand; special
@ registers through MRS and MSR (APSR, IPSR, EPSR, xPSR, PRIMASK, CONTROL,
@ MSP, PSP); the hint instructions.
    .syntax unified
    .thumb
    .text

@ high_registers(out)
    .global high_registers
    .type high_registers, %function
    .thumb_func
high_registers:
    push {r4-r7, lr}
    mov r4, r8
    mov r5, r9
    mov r6, r10
    mov r7, r11
    push {r4-r7}
    ldr r1, =0x12345678
    mov r8, r1
    mov r9, r8
    add r8, r9
    mov r2, r8
    str r2, [r0, #0]                @ out[0] = 0x2468acf0
    ldr r1, =0x80000000
    mov r10, r1
    cmp r10, r9                     @ high-high compare
    mrs r2, apsr
    str r2, [r0, #4]
    cmp r1, r9                      @ low-high compare
    mrs r2, apsr
    str r2, [r0, #8]
    cmp r9, r1                      @ high-low compare
    mrs r2, apsr
    str r2, [r0, #12]
    mov r11, r10
    add r11, r11                    @ no flags: 0x80000000 + 0x80000000
    mrs r2, apsr
    str r2, [r0, #16]
    mov r2, r11
    str r2, [r0, #20]               @ out[5] = 0
    mov r12, r0
    movs r1, #0
    add r1, r12
    subs r1, r0
    str r1, [r0, #24]               @ out[6] = 0
    @ the PC reads as the instruction address + 4
    .align 2
1:  mov r1, pc
    ldr r2, =1b
    subs r1, r2
    str r1, [r0, #28]               @ out[7] = 4
2:  movs r1, #0
    add r1, pc
    ldr r2, =2b
    subs r1, r2
    str r1, [r0, #32]               @ out[8] = 6
    @ SP through high-register MOV
    mov r1, sp
    mov r3, r1
    subs r3, #8
    mov sp, r3
    mov r2, sp
    mov sp, r1
    subs r2, r1, r2
    str r2, [r0, #36]               @ out[9] = 8
    pop {r4-r7}
    mov r8, r4
    mov r9, r5
    mov r10, r6
    mov r11, r7
    pop {r4-r7, pc}
    .ltorg
    .size high_registers, . - high_registers

@ special_registers(out, psp_top)
    .global special_registers
    .type special_registers, %function
    .thumb_func
special_registers:
    push {r4-r7, lr}
    cpsid i
    mrs r2, primask
    str r2, [r0, #0]                @ out[0] = 1
    cpsie i
    mrs r2, primask
    str r2, [r0, #4]                @ out[1] = 0
    movs r2, #1
    msr primask, r2
    mrs r3, primask
    str r3, [r0, #8]                @ out[2] = 1
    movs r2, #0
    msr primask, r2
    mrs r3, primask
    str r3, [r0, #12]               @ out[3] = 0
    @ program status registers in Thread mode
    ldr r2, =0xf00001ff
    msr apsr_nzcvq, r2
    mrs r3, apsr
    str r3, [r0, #16]               @ out[4] = flags only
    mrs r3, ipsr
    str r3, [r0, #20]               @ out[5] = 0
    mrs r3, epsr
    str r3, [r0, #24]               @ out[6] = 0 (EPSR reads as zero)
    mrs r3, xpsr
    str r3, [r0, #28]               @ out[7] = flags only
    ldr r2, =0x5000003f
    msr xpsr, r2                    @ writes only the flags
    mrs r3, xpsr
    str r3, [r0, #32]               @ out[8]
    mrs r3, iepsr
    str r3, [r0, #36]               @ out[9] = 0
    @ Thread mode on the process stack
    mrs r3, control
    str r3, [r0, #40]               @ out[10] = 0
    mrs r4, msp
    msr psp, r1
    mrs r3, psp
    subs r3, r1
    str r3, [r0, #44]               @ out[11] = 0
    movs r2, #2
    msr control, r2
    isb
    mrs r3, control
    str r3, [r0, #48]               @ out[12] = 2
    ldr r2, =0x77777777
    push {r2}                       @ onto the process stack
    mrs r3, psp
    subs r3, r1, r3
    str r3, [r0, #52]               @ out[13] = 4
    mrs r3, msp
    subs r3, r4
    str r3, [r0, #56]               @ out[14] = 0: the main stack did not move
    mov r3, sp
    subs r3, r1, r3
    str r3, [r0, #60]               @ out[15] = 4: SP is the process stack
    pop {r3}
    str r3, [r0, #64]               @ out[16] = 0x77777777
    movs r2, #0
    msr control, r2
    isb
    mov r3, sp
    subs r3, r4
    str r3, [r0, #68]               @ out[17] = 0: back on the main stack
    @ MSP written in Thread mode
    msr msp, r4
    mrs r3, msp
    subs r3, r4
    str r3, [r0, #72]               @ out[18] = 0
    @ hints and barriers carry on to the next instruction
    movs r3, #0
    nop
    adds r3, #1
    yield
    adds r3, #1
    sev
    wfe                             @ the event register was just set: no sleep
    adds r3, #1
    dmb
    dsb
    isb
    adds r3, #1
    str r3, [r0, #76]               @ out[19] = 4
    pop {r4-r7, pc}
    .ltorg
    .size special_registers, . - special_registers
