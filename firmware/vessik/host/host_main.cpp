// Host image of the vessik handler module: owns the module's globals, sets up
// the devices its handlers use, enables their interrupts and idles.
//
//   ports N, F  LED outputs (PN1, PN0, PF4, PF0)
//   port J      PJ0 (switch 1) input with pull-up, interrupt on the falling
//               edge a press makes; no other port J interrupt unmasked
//   clock       120 MHz from the 16 MHz PIOSC through the PLL, so a
//               line end takes a small part of one character time
//   UART0       PA0 = U0Rx, PA1 = U0Tx, 115200 baud 8N1 from the 120 MHz
//               system clock, FIFOs off (one receive interrupt per character),
//               only the receive interrupt unmasked
//   ADC0        sample sequencer 0, processor-triggered, four steps on the
//               temperature sensor
//   NVIC        UART0 and GPIO port J at one priority: neither handler
//               pre-empts the other while it writes to standard output
#include <cstdint>

#include "console.h"
#include "registers.h"
#include "vessik.h"
#include "wiring.h"

using namespace board;

extern "C" {
volatile uint8_t cmdLineUart[15];
volatile uint16_t i;
}

namespace {

// 120 MHz: 16 MHz / (N + 1) = 16 MHz into the PLL, x MINT 30 = 480 MHz VCO,
// / (PSYSDIV + 1) 4 = 120 MHz (data sheet 5.3, PLL frequency equations).
constexpr std::uint32_t PLL_N = 0;
constexpr std::uint32_t PLL_Q = 0;
constexpr std::uint32_t PLL_MINT = 30;
constexpr std::uint32_t PSYSDIV = 3;
// Flash and EEPROM timing for 100 < f <= 120 MHz (data sheet Table 5-12):
// bank cycle time 0x6, FBCE/EBCE 0, 5 wait states.
constexpr std::uint32_t MEMTIM0_120MHZ = sysctl::MEMTIM0_TIMING(0x6, 0, 5);

// 115200 baud from 120 MHz, clock divider 16: 120e6 / (16 * 115200) = 65.104,
// IBRD = 65, FBRD = round(0.104 * 64) = 7 (115 191 baud, -0.01 %).
constexpr std::uint32_t BAUD_IBRD = 65;
constexpr std::uint32_t BAUD_FBRD = 7;
constexpr std::uint32_t UART0_PINS = gpio::PIN0 | gpio::PIN1;  // PA0 U0Rx, PA1 U0Tx
constexpr std::uint32_t HANDLER_PRIORITY = 2;                  // the same for both

// The data sheet's sequence (5.3) with the PIOSC as the PLL's reference: it
// runs from reset, so the image is ready about 0.1 ms after reset instead of
// after the crystal's start-up (up to 18 ms, Table 27-23), and stimuli given
// early keep their meaning. The PLL set and powered (NEWFREQ: it takes the new
// values), the memory timing for the new clock stored, and once the PLL has
// locked, one RSCLKCFG write with MEMTIMU switches clock and flash timing together.
void config_clock() {
    sysctl::PLLFREQ1::write(sysctl::PLLFREQ1_Q(PLL_Q) | sysctl::PLLFREQ1_N(PLL_N));
    sysctl::PLLFREQ0::write(sysctl::PLLFREQ0_PLLPWR | sysctl::PLLFREQ0_MINT(PLL_MINT));
    sysctl::RSCLKCFG::write(sysctl::RSCLKCFG_NEWFREQ | sysctl::RSCLKCFG_PLLSRC_PIOSC);
    sysctl::MEMTIM0::write(MEMTIM0_120MHZ);
    while ((sysctl::PLLSTAT::read() & sysctl::PLLSTAT_LOCK) == 0) {
    }
    sysctl::RSCLKCFG::write(sysctl::RSCLKCFG_MEMTIMU | sysctl::RSCLKCFG_USEPLL | sysctl::RSCLKCFG_PLLSRC_PIOSC |
                            sysctl::RSCLKCFG_PSYSDIV(PSYSDIV));
}

void config_leds() {
    sysctl::RCGCGPIO::write(sysctl::RCGCGPIO::read() | sysctl::GPIO_N | sysctl::GPIO_F);
    while ((sysctl::PRGPIO::read() & (sysctl::GPIO_N | sysctl::GPIO_F)) != (sysctl::GPIO_N | sysctl::GPIO_F)) {
    }
    LED12_PORT::GPIODEN::write(LED12_PINS);
    LED12_PORT::GPIODIR::write(LED12_PINS);
    LED34_PORT::GPIODEN::write(LED34_PINS);
    LED34_PORT::GPIODIR::write(LED34_PINS);
}

void config_switch() {
    sysctl::RCGCGPIO::write(sysctl::RCGCGPIO::read() | sysctl::GPIO_J);
    while ((sysctl::PRGPIO::read() & sysctl::GPIO_J) == 0) {
    }
    SWITCH_PORT::GPIODIR::write(SWITCH_PORT::GPIODIR::read() & ~SW1);
    SWITCH_PORT::GPIODEN::write(SWITCH_PORT::GPIODEN::read() | SW1);
    SWITCH_PORT::GPIOPUR::write(SWITCH_PORT::GPIOPUR::read() | SW1);
    // Sense set up while PJ0 is masked: edge, single edge, falling.
    SWITCH_PORT::GPIOIM::write(SWITCH_PORT::GPIOIM::read() & ~SW1);
    SWITCH_PORT::GPIOIS::write(SWITCH_PORT::GPIOIS::read() & ~SW1);
    SWITCH_PORT::GPIOIBE::write(SWITCH_PORT::GPIOIBE::read() & ~SW1);
    SWITCH_PORT::GPIOIEV::write(SWITCH_PORT::GPIOIEV::read() & ~SW1);
    // Drop an edge seen while the pin was being set up, then unmask.
    SWITCH_PORT::GPIOICR::write(SW1);
    SWITCH_PORT::GPIOIM::write(SWITCH_PORT::GPIOIM::read() | SW1);
}

void config_uart() {
    sysctl::RCGCUART::write(sysctl::RCGCUART::read() | sysctl::UART_0);
    while ((sysctl::PRUART::read() & sysctl::UART_0) == 0) {
    }
    sysctl::RCGCGPIO::write(sysctl::RCGCGPIO::read() | sysctl::GPIO_A);
    while ((sysctl::PRGPIO::read() & sysctl::GPIO_A) == 0) {
    }
    GPIO_PORTA::GPIOAFSEL::write(GPIO_PORTA::GPIOAFSEL::read() | UART0_PINS);
    GPIO_PORTA::GPIOPCTL::write((GPIO_PORTA::GPIOPCTL::read() & ~(gpio::PCTL_PMC_M(0) | gpio::PCTL_PMC_M(1))) |
                                gpio::PCTL_PMC(0, gpio::PMC_U0) | gpio::PCTL_PMC(1, gpio::PMC_U0));
    GPIO_PORTA::GPIODEN::write(GPIO_PORTA::GPIODEN::read() | UART0_PINS);

    // Disabled while it is configured; the LCRH write latches the divisor.
    UART0::UARTCTL::write(UART0::UARTCTL::read() & ~uart::CTL_UARTEN);
    UART0::UARTIBRD::write(BAUD_IBRD);
    UART0::UARTFBRD::write(BAUD_FBRD);
    UART0::UARTLCRH::write(uart::LCRH_WLEN_8);  // 8 data bits, no parity, 1 stop bit, FEN = 0
    UART0::UARTIM::write(uart::INT_RX);         // the handler serves the receive interrupt only
    UART0::UARTCTL::write(UART0::UARTCTL::read() | uart::CTL_UARTEN | uart::CTL_TXE | uart::CTL_RXE);
}

void config_adc() {
    sysctl::RCGCADC::write(sysctl::RCGCADC::read() | sysctl::ADC_0);
    while ((sysctl::PRADC::read() & sysctl::ADC_0) == 0) {
    }
    // The converter needs 16 MHz: the PIOSC, whatever clocks the core.
    ADC0::ADCCC::write((ADC0::ADCCC::read() & ~adc::CC_CS_M) | adc::CC_CS_PIOSC);
    // Sequencer 0 disabled while it is configured.
    ADC0::ADCACTSS::write(ADC0::ADCACTSS::read() & ~adc::ACTSS_ASEN0);
    ADC0::ADCEMUX::write(ADC0::ADCEMUX::read() & ~adc::EMUX_EM0_M);  // triggered by ADCPSSI
    // Four steps on the temperature sensor; step 3 ends the sequence and
    // raises the raw interrupt flag (masked: the handler polls the FIFO).
    ADC0::ADCSSCTL0::write(adc::SSCTL_TS(0) | adc::SSCTL_TS(1) | adc::SSCTL_TS(2) | adc::SSCTL_TS(3) |
                           adc::SSCTL_IE(3) | adc::SSCTL_END(3));
    ADC0::ADCACTSS::write(ADC0::ADCACTSS::read() | adc::ACTSS_ASEN0);
}

void config_nvic() {
    using PRI_UART0 = nvic::PRI<nvic::INT_UART0>;
    using PRI_GPIOJ = nvic::PRI<nvic::INT_GPIOJ>;
    PRI_UART0::write((PRI_UART0::read() & ~nvic::PRI_M(nvic::INT_UART0)) |
                     nvic::PRI_LEVEL(nvic::INT_UART0, HANDLER_PRIORITY));
    PRI_GPIOJ::write((PRI_GPIOJ::read() & ~nvic::PRI_M(nvic::INT_GPIOJ)) |
                     nvic::PRI_LEVEL(nvic::INT_GPIOJ, HANDLER_PRIORITY));
    nvic::EN<nvic::INT_UART0>::write(nvic::EN_BIT(nvic::INT_UART0));
    nvic::EN<nvic::INT_GPIOJ>::write(nvic::EN_BIT(nvic::INT_GPIOJ));
}

}  // namespace

int main() {
    console_init();  // before any handler can print
    config_clock();
    config_leds();
    config_switch();
    config_uart();
    config_adc();
    config_nvic();

    // Idle, and keep reception going after a line that ended full.
    //
    // With the FIFOs off, UART0 holds one received character. An entry of
    // IntHandlerUART0 that finds the line full (i == 15) clears the receive
    // interrupt and leaves that character in the holding register: the next
    // character then overruns and no receive interrupt ever comes again. A
    // held character (RXFE = 0) without a pending receive interrupt
    // (RXRIS = 0) is exactly such a stranded one, and it is dropped here by
    // reading UARTDR, so the next character raises an interrupt as usual.
    //
    // The test and the drop run with interrupts masked (PRIMASK): thread code
    // never sees the handler half-way, and a character that arrives meanwhile
    // either raises RXRIS (the test fails, the handler takes it after cpsie) or
    // finds the holding register still full (it overruns whether or not we
    // drop). WFI is executed while still masked: a pending interrupt wakes it
    // without being taken, cpsie then takes it, and the loop tests again after
    // every handler, so a character stranded by that handler is never slept on.
    for (;;) {
        __asm volatile("cpsid i" ::: "memory");
        if ((UART0::UARTFR::read() & uart::FR_RXFE) == 0 && (UART0::UARTRIS::read() & uart::INT_RX) == 0) {
            (void)UART0::UARTDR::read();
        }
        __asm volatile("wfi\n\tcpsie i" ::: "memory");
    }
}
