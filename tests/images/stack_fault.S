@ Points MSP outside SRAM and calls SVC: stacking for SVCall fails (STKERR), a derived
@ BusFault escalated to HardFault (BusFault is disabled) and taken on the frame that
@ failed. The HardFault handler pushes onto the same broken stack: a bus fault at
@ priority -1 locks the core up.
.syntax unified
.cpu cortex-m4
.thumb

.section .vectors, "a"
.word 0x20008000
.word reset + 1
.word hang + 1                @ NMI
.word hardfault + 1
.word hang + 1, hang + 1, hang + 1, 0, 0, 0, 0
.word hang + 1                @ SVCall

.text
.thumb_func
hang:
    b hang

.thumb_func
hardfault:
    push {r0-r3}              @ SP is still off SRAM
    b hang

.thumb_func
.global reset
reset:
    ldr r0, =0x10000000       @ not SRAM: every stack write is a bus fault
    mov sp, r0
    svc #0
    b hang
