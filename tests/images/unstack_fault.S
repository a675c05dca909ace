@ An SVCall handler that returns with SP off SRAM: the unstacking fails, a derived
@ BusFault (UNSTKERR) escalated to HardFault (BusFault is disabled) is taken as a
@ tail-chain with the same EXC_RETURN. The HardFault handler puts SP back on the
@ frame and returns with that EXC_RETURN, so Thread mode resumes after the SVC and
@ turns LED 1 on.
.syntax unified
.cpu cortex-m4
.thumb
.include "chip.inc"

.section .vectors, "a"
.word 0x20008000
.word reset + 1
.word hang + 1                @ NMI
.word hardfault + 1
.word hang + 1, hang + 1, hang + 1, 0, 0, 0, 0
.word svcall + 1

.text
.thumb_func
hang:
    b hang

.thumb_func
.global reset
reset:
    leds_on_ports
    svc #0
    toggle_led1               @ back in Thread mode: LED 1 on
done:
    b done

.thumb_func
svcall:
    mov r4, sp                @ the frame (r4 is not in it)
    ldr r0, =0x10000000       @ not SRAM: the unstacking reads fault
    mov sp, r0
    bx lr

.thumb_func
hardfault:
    mov sp, r4                @ back on the frame the failed return left in place
    bx lr                     @ the same EXC_RETURN: the return is made again
