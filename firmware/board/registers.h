#pragma once
// The TM4C1294NCPDT registers the firmware touches, with the data sheet's
// register and bit names. Peripheral blocks are templates over their base
// address, so one definition serves every instance (GPIO ports A, F, J, N).
#include <cstdint>

#include "reg.h"

namespace board {

// ---- System control (base 0x400F.E000) -------------------------------------
namespace sysctl {
using RSCLKCFG  = Reg<0x400FE0B0>;  // run and sleep mode clock configuration
using MEMTIM0   = Reg<0x400FE0C0>;  // flash and EEPROM timing, applied by RSCLKCFG.MEMTIMU
using PLLFREQ0  = Reg<0x400FE160>;  // PLLPWR 23, MFRAC 19:10, MINT 9:0
using PLLFREQ1  = Reg<0x400FE164>;  // Q 12:8, N 4:0
using PLLSTAT   = Reg<0x400FE168>;  // LOCK 0
using RCGCTIMER = Reg<0x400FE604>;  // 16/32-bit timer run-mode clock gating
using RCGCGPIO  = Reg<0x400FE608>;  // GPIO run-mode clock gating
using RCGCUART  = Reg<0x400FE618>;  // UART run-mode clock gating
using RCGCADC   = Reg<0x400FE638>;  // ADC run-mode clock gating
using PRTIMER   = Reg<0x400FEA04>;  // 16/32-bit timer peripheral ready
using PRGPIO    = Reg<0x400FEA08>;  // GPIO peripheral ready
using PRUART    = Reg<0x400FEA18>;  // UART peripheral ready
using PRADC     = Reg<0x400FEA38>;  // ADC peripheral ready

// Bit Rn of the RCGCx / PRx pair belongs to module n of that kind.
// GPIO ports count A = R0 ... H = R7, J = R8 ... N = R12 (there is no port I).
inline constexpr std::uint32_t GPIO_A  = 1u << 0;
inline constexpr std::uint32_t GPIO_F  = 1u << 5;
inline constexpr std::uint32_t GPIO_J  = 1u << 8;
inline constexpr std::uint32_t GPIO_N  = 1u << 12;
inline constexpr std::uint32_t TIMER_1 = 1u << 1;
inline constexpr std::uint32_t UART_0  = 1u << 0;
inline constexpr std::uint32_t ADC_0   = 1u << 0;

// Clock tree (data sheet 5.5). System clock with the PLL: fVCO / (PSYSDIV + 1),
// fVCO = fIN * (MINT + MFRAC / 1024) / ((Q + 1)(N + 1)).
inline constexpr std::uint32_t RSCLKCFG_MEMTIMU = 1u << 31;
inline constexpr std::uint32_t RSCLKCFG_NEWFREQ = 1u << 30;  // the PLL takes PLLFREQ0/1
inline constexpr std::uint32_t RSCLKCFG_USEPLL  = 1u << 28;
inline constexpr std::uint32_t RSCLKCFG_PLLSRC_PIOSC = 0x0u << 24;
inline constexpr std::uint32_t RSCLKCFG_PSYSDIV(std::uint32_t d) { return d & 0x3FFu; }
inline constexpr std::uint32_t PLLFREQ0_PLLPWR = 1u << 23;
inline constexpr std::uint32_t PLLFREQ0_MINT(std::uint32_t m) { return m & 0x3FFu; }
inline constexpr std::uint32_t PLLFREQ1_N(std::uint32_t n) { return n & 0x1Fu; }
inline constexpr std::uint32_t PLLFREQ1_Q(std::uint32_t q) { return (q & 0x1Fu) << 8; }
inline constexpr std::uint32_t PLLSTAT_LOCK = 1u << 0;
// MEMTIM0, flash (bits 9:0) and EEPROM (25:16) alike: bank cycle time FBCHT/EBCHT
// 9:6, FBCE/EBCE 5, wait states FWS/EWS 3:0; reserved bit 4 reads 1 (reset
// 0x0020.0030) and is written so.
inline constexpr std::uint32_t MEMTIM0_TIMING(std::uint32_t bcht, std::uint32_t bce, std::uint32_t ws) {
    const std::uint32_t half = (bcht & 0xFu) << 6 | (bce & 1u) << 5 | (ws & 0xFu);
    return half << 16 | half | 1u << 4;
}
}  // namespace sysctl

// ---- GPIO ports (AHB aperture) ---------------------------------------------
template <std::uint32_t Base>
struct GpioPort {
    using GPIODATA  = Reg<Base + 0x3FC>;  // all-pins window: address bits 9:2 all set
    using GPIODIR   = Reg<Base + 0x400>;  // 1 = output
    using GPIOIS    = Reg<Base + 0x404>;  // interrupt sense: 0 = edge, 1 = level
    using GPIOIBE   = Reg<Base + 0x408>;  // 1 = both edges
    using GPIOIEV   = Reg<Base + 0x40C>;  // 0 = falling edge / low level
    using GPIOIM    = Reg<Base + 0x410>;  // 1 = interrupt passed to the NVIC
    using GPIORIS   = Reg<Base + 0x414>;
    using GPIOMIS   = Reg<Base + 0x418>;  // RIS & IM
    using GPIOICR   = Reg<Base + 0x41C>;  // write 1 clears an edge-detected RIS bit
    using GPIOAFSEL = Reg<Base + 0x420>;  // 1 = pin driven by its peripheral
    using GPIOPUR   = Reg<Base + 0x510>;  // weak pull-up
    using GPIODEN   = Reg<Base + 0x51C>;  // 1 = digital pin; 0 reads as 0
    using GPIOPCTL  = Reg<Base + 0x52C>;  // 4-bit function code (PMCn) per pin
};
using GPIO_PORTA = GpioPort<0x40058000>;
using GPIO_PORTF = GpioPort<0x4005D000>;
using GPIO_PORTJ = GpioPort<0x40060000>;
using GPIO_PORTN = GpioPort<0x40064000>;

namespace gpio {
inline constexpr std::uint32_t PIN0 = 1u << 0;
inline constexpr std::uint32_t PIN1 = 1u << 1;
inline constexpr std::uint32_t PIN4 = 1u << 4;
// GPIOPCTL: PMCn occupies bits 4n+3:4n.
inline constexpr std::uint32_t PCTL_PMC_M(unsigned pin) { return 0xFu << (4 * pin); }
inline constexpr std::uint32_t PCTL_PMC(unsigned pin, std::uint32_t code) { return code << (4 * pin); }
// Function code 1 on PA0 / PA1 is U0Rx / U0Tx.
inline constexpr std::uint32_t PMC_U0 = 0x1;
}  // namespace gpio

// ---- UART (PL011-derived) --------------------------------------------------
template <std::uint32_t Base>
struct Uart {
    using UARTDR   = Reg<Base + 0x000>;  // read pops one received word: data 7:0, FE/PE/BE/OE 11:8
    using UARTFR   = Reg<Base + 0x018>;
    using UARTIBRD = Reg<Base + 0x024>;
    using UARTFBRD = Reg<Base + 0x028>;
    using UARTLCRH = Reg<Base + 0x02C>;  // the write that latches IBRD/FBRD
    using UARTCTL  = Reg<Base + 0x030>;
    using UARTIM   = Reg<Base + 0x038>;
    using UARTRIS  = Reg<Base + 0x03C>;
    using UARTMIS  = Reg<Base + 0x040>;
    using UARTICR  = Reg<Base + 0x044>;  // write 1 clears
};
using UART0 = Uart<0x4000C000>;

namespace uart {
inline constexpr std::uint32_t FR_RXFE = 1u << 4;  // receive FIFO / holding register empty
inline constexpr std::uint32_t FR_TXFF = 1u << 5;  // transmit FIFO / holding register full
// The receive interrupt has bit 4 in IM (RXIM), RIS (RXRIS), MIS (RXMIS) and ICR (RXIC).
inline constexpr std::uint32_t INT_RX = 1u << 4;
inline constexpr std::uint32_t LCRH_FEN    = 1u << 4;
inline constexpr std::uint32_t LCRH_WLEN_8 = 0x3u << 5;
inline constexpr std::uint32_t CTL_UARTEN = 1u << 0;
inline constexpr std::uint32_t CTL_TXE    = 1u << 8;
inline constexpr std::uint32_t CTL_RXE    = 1u << 9;
}  // namespace uart

// ---- ADC -------------------------------------------------------------------
template <std::uint32_t Base>
struct Adc {
    using ADCACTSS    = Reg<Base + 0x000>;  // sample sequencer enables
    using ADCEMUX     = Reg<Base + 0x014>;  // trigger source per sequencer
    using ADCPSSI     = Reg<Base + 0x028>;  // processor trigger
    using ADCSSMUX0   = Reg<Base + 0x040>;
    using ADCSSCTL0   = Reg<Base + 0x044>;  // one 4-bit control nibble per step
    using ADCSSFIFO0  = Reg<Base + 0x048>;  // read pops one result (11:0)
    using ADCSSFSTAT0 = Reg<Base + 0x04C>;
    using ADCCC       = Reg<Base + 0xFC8>;  // conversion clock source
};
using ADC0 = Adc<0x40038000>;

namespace adc {
inline constexpr std::uint32_t ACTSS_ASEN0 = 1u << 0;
inline constexpr std::uint32_t EMUX_EM0_M = 0xFu;  // EM0 = 0x0: processor (ADCPSSI) trigger
inline constexpr std::uint32_t PSSI_SS0 = 1u << 0;
// ADCSSCTL0 nibble of step k: D = bit 4k, END = 4k+1, IE = 4k+2, TS = 4k+3.
inline constexpr std::uint32_t SSCTL_END(unsigned step) { return 1u << (4 * step + 1); }
inline constexpr std::uint32_t SSCTL_IE(unsigned step) { return 1u << (4 * step + 2); }
inline constexpr std::uint32_t SSCTL_TS(unsigned step) { return 1u << (4 * step + 3); }
inline constexpr std::uint32_t SSFSTAT_EMPTY = 1u << 8;
// ADCCC CS: 0x0 PLL VCO / (CLKDIV + 1), 0x1 the 16 MHz PIOSC, 0x2 MOSC.
inline constexpr std::uint32_t CC_CS_M = 0xFu;
inline constexpr std::uint32_t CC_CS_PIOSC = 0x1u;
}  // namespace adc

// ---- 16/32-bit general-purpose timer ---------------------------------------
template <std::uint32_t Base>
struct Gptm {
    using GPTMCFG   = Reg<Base + 0x000>;
    using GPTMTAMR  = Reg<Base + 0x004>;
    using GPTMCTL   = Reg<Base + 0x00C>;
    using GPTMRIS   = Reg<Base + 0x01C>;
    using GPTMICR   = Reg<Base + 0x024>;
    using GPTMTAILR = Reg<Base + 0x028>;
    using GPTMTAPR  = Reg<Base + 0x038>;
};
using TIMER1 = Gptm<0x40031000>;

namespace gptm {
inline constexpr std::uint32_t CFG_16_BIT = 0x4;      // timers A and B as two 16-bit timers
inline constexpr std::uint32_t TAMR_PERIODIC = 0x2;   // TAMR field, bits 1:0
inline constexpr std::uint32_t TAMR_TACDIR = 1u << 4; // count up
inline constexpr std::uint32_t CTL_TAEN = 1u << 0;
inline constexpr std::uint32_t RIS_TATORIS = 1u << 0;
inline constexpr std::uint32_t ICR_TATOCINT = 1u << 0;
}  // namespace gptm

// ---- Cortex-M4 core: NVIC and system control block -------------------------
namespace nvic {
// Interrupt numbers (data sheet table "Interrupts"; vector = number + 16).
inline constexpr unsigned INT_UART0 = 5;
inline constexpr unsigned INT_GPIOJ = 51;

// ENn: write 1 enables interrupt 32n + bit; writing 0 has no effect.
template <unsigned Irq>
using EN = Reg<0xE000E100 + 4 * (Irq / 32)>;
inline constexpr std::uint32_t EN_BIT(unsigned irq) { return 1u << (irq % 32); }

// PRIn: interrupt 4n + k has its 3-bit priority in bits 8k+7:8k+5.
template <unsigned Irq>
using PRI = Reg<0xE000E400 + 4 * (Irq / 4)>;
inline constexpr std::uint32_t PRI_M(unsigned irq) { return 0x7u << (8 * (irq % 4) + 5); }
inline constexpr std::uint32_t PRI_LEVEL(unsigned irq, std::uint32_t level) {
    return level << (8 * (irq % 4) + 5);
}
}  // namespace nvic

namespace scb {
using CPACR = Reg<0xE000ED88>;                        // coprocessor access control
inline constexpr std::uint32_t CPACR_CP10_CP11_FULL = 0xFu << 20;  // FPU: full access
}  // namespace scb

}  // namespace board
