@ Code run from SRAM and then rewritten: a routine copied into SRAM and called, then
@ overwritten with another routine of the same length (a different cost, and a write
@ to LED 1) and called again, then the second routine at a fresh address. The host
@ variants call a slot (in SRAM or flash) that the test overwrites while the image
@ waits, twice, then routine B itself in flash. Every call records its start (DWT_CYCCNT) and its cycles at RESULTS.
@ SCENARIO: 0 guest rewrite; 1 host rewrite in SRAM; 2 host rewrite in flash.
.syntax unified
.cpu cortex-m4
.thumb
.include "chip.inc"

.equ DEMCR,      0xE000EDFC
.equ DWT_CTRL,   0xE0001000
.equ DWT_CYCCNT, 0xE0001004
.equ RAM1,       0x20002000
.equ RAM2,       0x20003000
.equ RESULTS,    0x20000040     @ per call: start cycle, cycles
.equ GO,         NOTE           @ the host sets it once it rewrote the slot

.macro copy_to dest, routine
    ldr r0, =\dest
    ldr r1, =\routine
    bl copy
.endm
.macro twice routine
    ldr r0, =\routine
    bl timed
    ldr r0, =\routine
    bl timed
.endm

.section .vectors, "a"
.word 0x20008000
.word reset + 1
.rept 14
.word spin + 1
.endr

.text
.global reset
.thumb_func
reset:
    @ LED 1 (PN1) as an output, the cycle counter on.
    ldr r0, =SYSCTL_RCGCGPIO
    ldr r1, [r0]
    orr r1, r1, #(1 << 12)
    str r1, [r0]
    ldr r0, =SYSCTL_PRGPIO
1:  ldr r1, [r0]
    tst r1, #(1 << 12)
    beq 1b
    ldr r0, =GPIO_N
    movs r1, #2
    str r1, [r0, #GPIO_DIR]
    str r1, [r0, #GPIO_DEN]
    ldr r0, =DEMCR
    mov r1, #(1 << 24)
    str r1, [r0]
    ldr r0, =DWT_CTRL
    movs r1, #1
    str r1, [r0]
    movs r6, #0                 @ LED value the next routine_b call writes, toggled per call
    movs r7, #0                 @ calls recorded
    ldr r0, =SCENARIO
    ldr r0, [r0]
    cmp r0, #1
    beq host_sram
    cmp r0, #2
    beq host_flash

    @ Guest rewrite: A twice at RAM1, B over it twice, B twice at the fresh RAM2.
    copy_to RAM1, routine_a
    twice RAM1
    copy_to RAM1, routine_b
    twice RAM1
    copy_to RAM2, routine_b
    twice RAM2
    b done

host_sram:
    copy_to RAM1, routine_a
    ldr r8, =RAM1
    b host_wait
host_flash:
    ldr r8, =flash_slot
host_wait:
    mov r0, r8
    bl timed
    movs r6, #0                 @ so that the rewritten slot's first call lights LED 1
    ldr r0, =FLAGS
    movs r1, #1
    str r1, [r0]
    ldr r0, =GO
2:  ldr r1, [r0]
    cmp r1, #0
    beq 2b
    mov r0, r8
    bl timed
    mov r0, r8
    bl timed
    ldr r0, =routine_b          @ the never rewritten original, for reference
    bl timed

done:
    ldr r0, =FLAGS
    movs r1, #2
    str r1, [r0]
spin:
    wfi
    b spin

@ r0 = destination, r1 = source: copies the 8 bytes of a routine.
copy:
    ldr r2, [r1]
    str r2, [r0]
    ldr r2, [r1, #4]
    str r2, [r0, #4]
    bx lr

@ r0 = a routine's address: calls it with r1 = PN1's data address, r2 = the LED value,
@ r4 / r5 = 1000 / 7, and records its start cycle and cycles as call r7.
timed:
    push {r4, r5, lr}
    ldr r1, =GPIO_N + (2 << 2)
    eor r6, r6, #2
    mov r2, r6
    ldr r4, =1000
    movs r5, #7
    orr r0, r0, #1
    ldr r9, =DWT_CYCCNT
    ldr r10, [r9]
    blx r0
    ldr r11, [r9]
    sub r11, r11, r10
    ldr r0, =RESULTS
    add r0, r0, r7, lsl #3
    str r10, [r0]
    str r11, [r0, #4]
    adds r7, #1
    pop {r4, r5, pc}

@ The two routines, 8 bytes each. A: adds 1 x 3 + bx 1; B: udiv 12 (its upper bound)
@ + a store to PN1 + bx 1.
.p2align 2
.global routine_a
routine_a:
    adds r3, #1
    adds r3, #1
    adds r3, #1
    bx lr
.global routine_b
routine_b:
    udiv r3, r4, r5
    str r2, [r1]
    bx lr
@ The flash slot the host rewrites: routine A's code.
.global flash_slot
flash_slot:
    adds r3, #1
    adds r3, #1
    adds r3, #1
    bx lr
.ltorg
