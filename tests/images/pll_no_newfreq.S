@ The usual PLL set-up to 120 MHz with one step left out: PLLFREQ0/1 are written but
@ RSCLKCFG.NEWFREQ is never set, so the PLL does not take them and never locks; the
@ program then polls PLLSTAT.LOCK for good, and the run must say why.
.syntax unified
.cpu cortex-m4
.thumb
.include "chip.inc"

.section .vectors, "a"
.word 0x20008000
.word reset + 1

.text
.thumb_func
.global reset
reset:
    store SYSCTL_MOSCCTL, 0x10                    @ OSCRNG high range, PWRDN and NOXTAL clear
    wait_bits SYSCTL_RIS, (1 << 8)                @ MOSCPUPRIS
    store SYSCTL_RSCLKCFG, (3 << 24)              @ PLLSRC = MOSC
    store SYSCTL_PLLFREQ1, 4                      @ N = 4, Q = 0
    store SYSCTL_PLLFREQ0, (1 << 23) | 96         @ PLLPWR, MINT = 96 (no NEWFREQ follows)
    store SYSCTL_MEMTIM0, (6 << 22) | (5 << 16) | (6 << 6) | 5
    wait_bits SYSCTL_PLLSTAT, 1                   @ LOCK: never
    store SYSCTL_RSCLKCFG, (1 << 31) | (1 << 28) | (3 << 24) | (3 << 20) | 3
done:
    b done
