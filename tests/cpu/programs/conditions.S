@ Conditional branches under a given NZCV. condition_passes(nzcv << 28, out)
@ sets out[k] = 1 for each of the 14 conditions (eq..le, in encoding order)
@ whose forward branch is taken and out[14 + k] = 1 for each whose backward
@ branch is taken. Only flag-preserving instructions run between the MSR and
@ the last branch.
    .syntax unified
    .thumb
    .text

    .macro check cc, k
    b\cc 1f
    b 2f
1:  strb r2, [r1, #\k]
2:  b 4f
3:  strb r2, [r1, #(14 + \k)]
    b 5f
4:  b\cc 3b
5:
    .endm

    .global condition_passes
    .type condition_passes, %function
    .thumb_func
condition_passes:
    movs r2, #1
    msr APSR_nzcvq, r0
    check eq, 0
    check ne, 1
    check cs, 2
    check cc, 3
    check mi, 4
    check pl, 5
    check vs, 6
    check vc, 7
    check hi, 8
    check ls, 9
    check ge, 10
    check lt, 11
    check gt, 12
    check le, 13
    mrs r0, apsr
    bx lr
    .size condition_passes, . - condition_passes

@ branch_reach(nzcv << 28) takes BEQ over the largest distances it encodes
@ (+254 and -256 bytes) and B over its largest (+2046 and -2048 bytes); returns
@ how many of the four branches landed (all or none, by the Z flag).
    .global branch_reach
    .type branch_reach, %function
    .thumb_func
branch_reach:
    mov r1, r0
    movs r0, #0
    movs r3, #1
    msr APSR_nzcvq, r1
    beq cond_forward
    bx lr
    .rept 127
    nop
    .endr
cond_forward:
    add r0, r3
    b cond_back_branch
cond_back_target:
    add r0, r3
    b uncond_start
    .rept 124
    nop
    .endr
cond_back_branch:
    beq cond_back_target
    bx lr
uncond_start:
    b uncond_forward
    .rept 1024
    nop
    .endr
uncond_forward:
    add r0, r3
    ldr r2, =uncond_back_branch + 1
    bx r2
    .ltorg
uncond_back_target:
    add r0, r3
    bx lr
    .rept 1020
    nop
    .endr
uncond_back_branch:
    b uncond_back_target
    .size branch_reach, . - branch_reach
