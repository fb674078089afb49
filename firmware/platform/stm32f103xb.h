// STM32F103xB register map: the peripherals this firmware touches, written
// from the reference manual RM0008, plus the Cortex-M3 system registers
// (SysTick, SCB) the tick and the start-up use.
//
// Peripherals are structs overlaid at their base address; every bit or field
// is a named constant carrying the manual's mnemonic. Fields also get a _Pos
// constant where code builds values for them.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Memory map
// ---------------------------------------------------------------------------
constexpr uint32_t FLASH_BASE      = 0x08000000u;
constexpr uint32_t SRAM_BASE       = 0x20000000u;
constexpr uint32_t PERIPH_BASE     = 0x40000000u;
// Which bus a peripheral hangs on decides two things: the register holding its clock enable
// (APB1ENR or APB2ENR) and the clock its timing derives from. USART2 and I2C1 run from PCLK1, 36
// MHz when SystemClock_Config succeeds.
constexpr uint32_t APB1PERIPH_BASE = PERIPH_BASE;
constexpr uint32_t APB2PERIPH_BASE = PERIPH_BASE + 0x00010000u;
constexpr uint32_t AHBPERIPH_BASE  = PERIPH_BASE + 0x00020000u;

constexpr uint32_t USART2_BASE  = APB1PERIPH_BASE + 0x4400u;
constexpr uint32_t I2C1_BASE    = APB1PERIPH_BASE + 0x5400u;
constexpr uint32_t PWR_BASE     = APB1PERIPH_BASE + 0x7000u;
constexpr uint32_t AFIO_BASE    = APB2PERIPH_BASE + 0x0000u;
constexpr uint32_t GPIOA_BASE   = APB2PERIPH_BASE + 0x0800u;
constexpr uint32_t GPIOB_BASE   = APB2PERIPH_BASE + 0x0C00u;
constexpr uint32_t GPIOC_BASE   = APB2PERIPH_BASE + 0x1000u;
constexpr uint32_t GPIOD_BASE   = APB2PERIPH_BASE + 0x1400u;
constexpr uint32_t RCC_BASE     = AHBPERIPH_BASE + 0x1000u;
// Not to be confused with FLASH_BASE, which is the flash memory itself; the FLASH macro below
// points here.
constexpr uint32_t FLASH_R_BASE = AHBPERIPH_BASE + 0x2000u; // flash interface registers

constexpr uint32_t SCS_BASE     = 0xE000E000u;              // system control space
constexpr uint32_t SysTick_BASE = SCS_BASE + 0x0010u;
constexpr uint32_t SCB_BASE     = SCS_BASE + 0x0D00u;

// These sums are checked at compile time, since a wrong offset would still compile and would
// access some other peripheral's registers.
static_assert(RCC_BASE == 0x40021000u && FLASH_R_BASE == 0x40022000u);
static_assert(I2C1_BASE == 0x40005400u && USART2_BASE == 0x40004400u);
static_assert(GPIOA_BASE == 0x40010800u && GPIOB_BASE == 0x40010C00u);

// Cortex-M3 as implemented in the STM32F1: 4 priority bits, 43 device interrupts.
constexpr uint32_t NVIC_PRIO_BITS  = 4;
// The vector table in startup_stm32f103xb.c carries the same number as its own DEVICE_IRQS, so the
// two have to change together.
constexpr uint32_t DEVICE_IRQ_COUNT = 43;

// ---------------------------------------------------------------------------
// Register access helpers. Read-modify-write spelt out, because compound
// assignment to a volatile is deprecated in C++20.
// ---------------------------------------------------------------------------
inline void reg_set(volatile uint32_t &reg, uint32_t bits) { reg = reg | bits; }
// Takes the bits to clear, not the mask to keep. Bits outside the argument are written back as
// they were read.
inline void reg_clear(volatile uint32_t &reg, uint32_t bits) { reg = reg & ~bits; }
// Changes a whole field with a single write, so the hardware never sees a half-changed value. For
// PPRE1 = /2, clear is 0x700 and set is 0x4 << 8 = 0x400. Where the two overlap, set wins; set is
// not limited to clear, so a value too wide for its field spills into the neighbouring one.
inline void reg_modify(volatile uint32_t &reg, uint32_t clear, uint32_t set)
{
    // One volatile read, then one volatile write. An interrupt that changes the same register in
    // between has its change overwritten, so registers shared with a handler need cpu_irq_save
    // around the call.
    reg = (reg & ~clear) | set;
}

// ---------------------------------------------------------------------------
// RCC: reset and clock control
// ---------------------------------------------------------------------------
struct RCC_TypeDef {
    // Member order and width are the hardware layout: each word lies 4 bytes after the one before,
    // so adding or removing a member moves every later register. volatile keeps the compiler from
    // dropping or merging accesses.
    volatile uint32_t CR;
    volatile uint32_t CFGR;
    volatile uint32_t CIR;
    volatile uint32_t APB2RSTR;
    volatile uint32_t APB1RSTR;
    volatile uint32_t AHBENR;
    volatile uint32_t APB2ENR;
    volatile uint32_t APB1ENR;
    volatile uint32_t BDCR;
    volatile uint32_t CSR;
};
// APB1ENR is the eighth word, 7 x 4 = 0x1C, and CSR the tenth, 9 x 4 = 0x24; a lost or extra
// member shows up here.
static_assert(offsetof(RCC_TypeDef, APB1ENR) == 0x1C && offsetof(RCC_TypeDef, CSR) == 0x24);

constexpr uint32_t RCC_CR_HSION      = 1u << 0;
// Set by hardware once the oscillator is stable. The RDY bits have to be waited for after the
// matching ON bit and before anything is clocked from that source.
constexpr uint32_t RCC_CR_HSIRDY     = 1u << 1;
constexpr uint32_t RCC_CR_HSITRIM_Pos = 3;
constexpr uint32_t RCC_CR_HSITRIM    = 0x1Fu << RCC_CR_HSITRIM_Pos;
constexpr uint32_t RCC_CR_HSICAL     = 0xFFu << 8;
constexpr uint32_t RCC_CR_HSEON      = 1u << 16;
constexpr uint32_t RCC_CR_HSERDY     = 1u << 17;
constexpr uint32_t RCC_CR_HSEBYP     = 1u << 18; // writable only while HSE is off
// With this set, a failing HSE makes the hardware fall back to HSI and raise the NMI.
constexpr uint32_t RCC_CR_CSSON      = 1u << 19;
// Cannot be cleared while the PLL drives the system clock. The PLL source and multiplier in CFGR
// take writes only while the PLL is off, so they are set before this bit.
constexpr uint32_t RCC_CR_PLLON      = 1u << 24;
constexpr uint32_t RCC_CR_PLLRDY     = 1u << 25;

// SW requests a system clock and SWS reports the one in use, with the same codes. Switching to the
// PLL writes 2 to SW and is complete when SWS also reads 2, that is when CFGR & RCC_CFGR_SWS is
// 0x8.
constexpr uint32_t RCC_CFGR_SW_Pos    = 0;
constexpr uint32_t RCC_CFGR_SW        = 0x3u << RCC_CFGR_SW_Pos;
constexpr uint32_t RCC_CFGR_SW_HSI    = 0x0u;
constexpr uint32_t RCC_CFGR_SW_HSE    = 0x1u;
constexpr uint32_t RCC_CFGR_SW_PLL    = 0x2u;
constexpr uint32_t RCC_CFGR_SWS_Pos   = 2;
constexpr uint32_t RCC_CFGR_SWS       = 0x3u << RCC_CFGR_SWS_Pos;
// Codes below 8 leave the clock undivided; 8 is /2, 9 is /4 and so on.
constexpr uint32_t RCC_CFGR_HPRE_Pos  = 4;
constexpr uint32_t RCC_CFGR_HPRE      = 0xFu << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_CFGR_PPRE1_Pos = 8;
constexpr uint32_t RCC_CFGR_PPRE1     = 0x7u << RCC_CFGR_PPRE1_Pos;
constexpr uint32_t RCC_CFGR_PPRE2_Pos = 11;
constexpr uint32_t RCC_CFGR_PPRE2     = 0x7u << RCC_CFGR_PPRE2_Pos;
constexpr uint32_t RCC_CFGR_ADCPRE    = 0x3u << 14;
constexpr uint32_t RCC_CFGR_PLLSRC    = 1u << 16; // 0: HSI/2, 1: HSE (after PLLXTPRE)
constexpr uint32_t RCC_CFGR_PLLXTPRE  = 1u << 17; // HSE divided by 2 before the PLL
// The code is the factor minus 2: x9 is 7, so the field reads 7 << 18 = 0x1C0000, and 8 MHz
// becomes 72 MHz.
constexpr uint32_t RCC_CFGR_PLLMUL_Pos = 18;
constexpr uint32_t RCC_CFGR_PLLMUL    = 0xFu << RCC_CFGR_PLLMUL_Pos; // 0000: x2 ... 1110: x16
constexpr uint32_t RCC_CFGR_USBPRE    = 1u << 22;
constexpr uint32_t RCC_CFGR_MCO       = 0x7u << 24;

// APB divider codes (PPRE1/PPRE2 field values): 0xx = /1, 100 = /2 ... 111 = /16.
constexpr uint32_t RCC_CFGR_PPRE_DIV1  = 0x0u;
constexpr uint32_t RCC_CFGR_PPRE_DIV2  = 0x4u;
constexpr uint32_t RCC_CFGR_PPRE_DIV16 = 0x7u;

// Ready-interrupt enables in bits 12:8, flags in 7:0, clears in 23:16.
constexpr uint32_t RCC_CIR_LSIRDYIE = 1u << 8;
constexpr uint32_t RCC_CIR_LSERDYIE = 1u << 9;
constexpr uint32_t RCC_CIR_HSIRDYIE = 1u << 10;
constexpr uint32_t RCC_CIR_HSERDYIE = 1u << 11;
constexpr uint32_t RCC_CIR_PLLRDYIE = 1u << 12;
// The clear bits act when written as 1; writing 0 leaves the flag alone.
constexpr uint32_t RCC_CIR_LSIRDYC  = 1u << 16;
constexpr uint32_t RCC_CIR_LSERDYC  = 1u << 17;
constexpr uint32_t RCC_CIR_HSIRDYC  = 1u << 18;
constexpr uint32_t RCC_CIR_HSERDYC  = 1u << 19;
constexpr uint32_t RCC_CIR_PLLRDYC  = 1u << 20;
// Clears the clock security flag. The NMI it causes is raised again until this is written.
constexpr uint32_t RCC_CIR_CSSC     = 1u << 23;

// AFIO registers ignore writes without this clock. HAL_MspInit turns it on before its SWJ remap,
// and the I2C1 remap in HAL_I2C_MspInit relies on it too.
constexpr uint32_t RCC_APB2ENR_AFIOEN = 1u << 0;
constexpr uint32_t RCC_APB2ENR_IOPAEN = 1u << 2;
constexpr uint32_t RCC_APB2ENR_IOPBEN = 1u << 3;
constexpr uint32_t RCC_APB2ENR_IOPCEN = 1u << 4;
constexpr uint32_t RCC_APB2ENR_IOPDEN = 1u << 5;

constexpr uint32_t RCC_APB1ENR_USART2EN = 1u << 17;
constexpr uint32_t RCC_APB1ENR_I2C1EN   = 1u << 21;
constexpr uint32_t RCC_APB1ENR_PWREN    = 1u << 28;

// ---------------------------------------------------------------------------
// FLASH interface
// ---------------------------------------------------------------------------
struct FLASH_TypeDef {
    volatile uint32_t ACR;
    volatile uint32_t KEYR;
    volatile uint32_t OPTKEYR;
    volatile uint32_t SR;
    volatile uint32_t CR;
    volatile uint32_t AR;
    // Holds the gap at 0x18 so that OBR lands on 0x1C.
    volatile uint32_t RESERVED;
    volatile uint32_t OBR;
    volatile uint32_t WRPR;
};
static_assert(offsetof(FLASH_TypeDef, WRPR) == 0x20);

constexpr uint32_t FLASH_ACR_LATENCY_Pos = 0;
// 0 serves up to 24 MHz, 1 up to 48 and 2 up to 72. Raise it before the clock goes up and lower it
// only after the clock has come down, or instruction fetches outrun the flash.
constexpr uint32_t FLASH_ACR_LATENCY     = 0x7u << FLASH_ACR_LATENCY_Pos; // wait states
constexpr uint32_t FLASH_ACR_HLFCYA      = 1u << 3;
constexpr uint32_t FLASH_ACR_PRFTBE      = 1u << 4;
constexpr uint32_t FLASH_ACR_PRFTBS      = 1u << 5;

// ---------------------------------------------------------------------------
// GPIO ports and AFIO
// ---------------------------------------------------------------------------
struct GPIO_TypeDef {
    volatile uint32_t CRL;  // configuration of pins 0-7, four bits each
    // Pin n uses the four bits starting at 4 x (n - 8) here. PA9, the sensor's INT, has bits 7:4.
    volatile uint32_t CRH;  // configuration of pins 8-15
    // Shows the level on the pin, also when it is an output. drive() in i2c.cpp depends on that to
    // see whether an open-drain line has really risen.
    volatile uint32_t IDR;
    volatile uint32_t ODR;
    // Writing 1 to bits 15:0 sets pins and to bits 31:16 resets them; zeros change nothing. No
    // read is involved, so an interrupt cannot disturb the update as it could with ODR.
    volatile uint32_t BSRR;
    volatile uint32_t BRR;
    volatile uint32_t LCKR;
};
static_assert(offsetof(GPIO_TypeDef, LCKR) == 0x18);

// Per-pin 4-bit field of CRL/CRH: CNF[1:0] in bits 3:2, MODE[1:0] in bits 1:0.
constexpr uint32_t GPIO_CR_MODE_INPUT   = 0x0u;
// The codes are not in order of speed: 1 is 10 MHz and 2 is 2 MHz. Zero means input; the other
// three make the pin an output.
constexpr uint32_t GPIO_CR_MODE_OUT10M  = 0x1u;
constexpr uint32_t GPIO_CR_MODE_OUT2M   = 0x2u;
constexpr uint32_t GPIO_CR_MODE_OUT50M  = 0x3u;
// A pin's field is CNF << 2 | MODE. Alternate-function open drain at 50 MHz is 3 << 2 | 3 = 0xF,
// and a floating input is 1 << 2 | 0 = 0x4.
constexpr uint32_t GPIO_CR_CNF_Pos      = 2;
constexpr uint32_t GPIO_CR_CNF_IN_ANALOG   = 0x0u; // input modes
constexpr uint32_t GPIO_CR_CNF_IN_FLOATING = 0x1u;
constexpr uint32_t GPIO_CR_CNF_IN_PULL     = 0x2u; // pull direction from ODR
// The same CNF codes as for inputs, read differently once MODE is not zero: 0x1 is floating on an
// input and open drain on an output.
constexpr uint32_t GPIO_CR_CNF_OUT_PP      = 0x0u; // output modes
constexpr uint32_t GPIO_CR_CNF_OUT_OD      = 0x1u;
constexpr uint32_t GPIO_CR_CNF_AF_PP       = 0x2u;
constexpr uint32_t GPIO_CR_CNF_AF_OD       = 0x3u;
constexpr uint32_t GPIO_CR_FIELD           = 0xFu;

struct AFIO_TypeDef {
    volatile uint32_t EVCR;
    volatile uint32_t MAPR;
    volatile uint32_t EXTICR[4];
    volatile uint32_t RESERVED;
    volatile uint32_t MAPR2;
};
static_assert(offsetof(AFIO_TypeDef, MAPR) == 0x04 && offsetof(AFIO_TypeDef, MAPR2) == 0x1C);

constexpr uint32_t AFIO_MAPR_SPI1_REMAP   = 1u << 0;
constexpr uint32_t AFIO_MAPR_I2C1_REMAP   = 1u << 1; // SCL/SDA on PB8/PB9 instead of PB6/PB7
constexpr uint32_t AFIO_MAPR_USART1_REMAP = 1u << 2;
constexpr uint32_t AFIO_MAPR_USART2_REMAP = 1u << 3;
// SWJ_CFG is write-only and reads back undefined. 000 full SWJ, 001 without
// NJTRST, 010 SW-DP only, 100 all off; the other codes change nothing.
constexpr uint32_t AFIO_MAPR_SWJ_CFG_Pos  = 24;
// Because the field reads back undefined, a read-modify-write of any other MAPR bit also has to
// clear it and write the wanted code. Otherwise a random code may change the debug port.
constexpr uint32_t AFIO_MAPR_SWJ_CFG      = 0x7u << AFIO_MAPR_SWJ_CFG_Pos;
constexpr uint32_t AFIO_MAPR_SWJ_CFG_RESET       = 0x0u << AFIO_MAPR_SWJ_CFG_Pos;
constexpr uint32_t AFIO_MAPR_SWJ_CFG_NOJNTRST    = 0x1u << AFIO_MAPR_SWJ_CFG_Pos;
constexpr uint32_t AFIO_MAPR_SWJ_CFG_JTAGDISABLE = 0x2u << AFIO_MAPR_SWJ_CFG_Pos;
// Also gives up PA13 and PA14, the SWD pins, so a debugger can no longer attach to the running
// firmware.
constexpr uint32_t AFIO_MAPR_SWJ_CFG_DISABLE     = 0x4u << AFIO_MAPR_SWJ_CFG_Pos;

// ---------------------------------------------------------------------------
// I2C
// ---------------------------------------------------------------------------
struct I2C_TypeDef {
    volatile uint32_t CR1;
    volatile uint32_t CR2;
    volatile uint32_t OAR1;
    volatile uint32_t OAR2;
    volatile uint32_t DR;
    volatile uint32_t SR1;
    // Reading this has a side effect: after a read of SR1 it clears ADDR, which lets the transfer
    // go on. ACK and STOP for a one-byte read therefore have to be arranged around this access.
    volatile uint32_t SR2;
    volatile uint32_t CCR;
    volatile uint32_t TRISE;
};
static_assert(offsetof(I2C_TypeDef, SR1) == 0x14 && offsetof(I2C_TypeDef, TRISE) == 0x20);

// CCR and TRISE take writes only while PE is 0. Clearing it also clears ACK, so ACK is set after
// PE.
constexpr uint32_t I2C_CR1_PE        = 1u << 0;
constexpr uint32_t I2C_CR1_SMBUS     = 1u << 1;
constexpr uint32_t I2C_CR1_SMBTYPE   = 1u << 3;
constexpr uint32_t I2C_CR1_ENARP     = 1u << 4;
constexpr uint32_t I2C_CR1_ENPEC     = 1u << 5;
constexpr uint32_t I2C_CR1_ENGC      = 1u << 6;
constexpr uint32_t I2C_CR1_NOSTRETCH = 1u << 7;
constexpr uint32_t I2C_CR1_START     = 1u << 8;
constexpr uint32_t I2C_CR1_STOP      = 1u << 9;
constexpr uint32_t I2C_CR1_ACK       = 1u << 10;
constexpr uint32_t I2C_CR1_POS       = 1u << 11; // ACK/NACK applies to the next byte
constexpr uint32_t I2C_CR1_PEC       = 1u << 12;
constexpr uint32_t I2C_CR1_ALERT     = 1u << 13;
// Holds the peripheral in reset until written back to 0; its registers then need setting up again.
constexpr uint32_t I2C_CR1_SWRST     = 1u << 15;

constexpr uint32_t I2C_CR2_FREQ_Pos  = 0;
constexpr uint32_t I2C_CR2_FREQ      = 0x3Fu << I2C_CR2_FREQ_Pos; // PCLK1 in MHz
constexpr uint32_t I2C_CR2_ITERREN   = 1u << 8;
constexpr uint32_t I2C_CR2_ITEVTEN   = 1u << 9;
constexpr uint32_t I2C_CR2_ITBUFEN   = 1u << 10;
constexpr uint32_t I2C_CR2_DMAEN     = 1u << 11;
constexpr uint32_t I2C_CR2_LAST      = 1u << 12;

constexpr uint32_t I2C_OAR1_ADD0     = 1u << 0;
constexpr uint32_t I2C_OAR1_ADD1_7   = 0x7Fu << 1;
constexpr uint32_t I2C_OAR1_ADD8_9   = 0x3u << 8;
constexpr uint32_t I2C_OAR1_BIT14    = 1u << 14; // the manual asks software to keep it at 1
constexpr uint32_t I2C_OAR1_ADDMODE  = 1u << 15;

constexpr uint32_t I2C_OAR2_ENDUAL   = 1u << 0;
constexpr uint32_t I2C_OAR2_ADD2     = 0x7Fu << 1;

constexpr uint32_t I2C_SR1_SB        = 1u << 0;  // START sent
constexpr uint32_t I2C_SR1_ADDR      = 1u << 1;  // address acknowledged; cleared by SR1 then SR2 read
constexpr uint32_t I2C_SR1_BTF       = 1u << 2;  // byte transfer finished, SCL stretched
constexpr uint32_t I2C_SR1_ADD10     = 1u << 3;
constexpr uint32_t I2C_SR1_STOPF     = 1u << 4;
constexpr uint32_t I2C_SR1_RXNE      = 1u << 6;
constexpr uint32_t I2C_SR1_TXE       = 1u << 7;
constexpr uint32_t I2C_SR1_BERR      = 1u << 8;
constexpr uint32_t I2C_SR1_ARLO      = 1u << 9;
// Cleared by writing 0, while 1 leaves a flag alone: writing ~I2C_SR1_AF clears just this one.
constexpr uint32_t I2C_SR1_AF        = 1u << 10; // acknowledge failure; rc_w0
constexpr uint32_t I2C_SR1_OVR       = 1u << 11;
constexpr uint32_t I2C_SR1_PECERR    = 1u << 12;
constexpr uint32_t I2C_SR1_TIMEOUT   = 1u << 14;
constexpr uint32_t I2C_SR1_SMBALERT  = 1u << 15;

constexpr uint32_t I2C_SR2_MSL       = 1u << 0;
// Follows the lines, not this master's own activity: a low SDA or SCL sets it and a STOP clears
// it.
constexpr uint32_t I2C_SR2_BUSY      = 1u << 1;
constexpr uint32_t I2C_SR2_TRA       = 1u << 2;
constexpr uint32_t I2C_SR2_GENCALL   = 1u << 4;
constexpr uint32_t I2C_SR2_DUALF     = 1u << 7;

// In standard mode SCL is PCLK1 / (2 x CCR): 36 MHz needs 180 for 100 kHz, and 8 MHz needs 40.
constexpr uint32_t I2C_CCR_CCR       = 0xFFFu;
constexpr uint32_t I2C_CCR_DUTY      = 1u << 14; // fast mode: Tlow/Thigh = 16/9
constexpr uint32_t I2C_CCR_FS        = 1u << 15; // fast mode

// Longest SCL rise time in PCLK1 periods, plus 1. For the 1000 ns of standard mode that is 37 at
// 36 MHz and 9 at 8 MHz.
constexpr uint32_t I2C_TRISE_TRISE   = 0x3Fu;

// ---------------------------------------------------------------------------
// USART
// ---------------------------------------------------------------------------
struct USART_TypeDef {
    volatile uint32_t SR;
    // One address for two registers: a write feeds the transmitter, a read takes the received byte
    // and clears RXNE. Reading SR and then DR clears the receive error flags.
    volatile uint32_t DR;
    volatile uint32_t BRR;
    volatile uint32_t CR1;
    volatile uint32_t CR2;
    volatile uint32_t CR3;
    volatile uint32_t GTPR;
};
static_assert(offsetof(USART_TypeDef, CR1) == 0x0C && offsetof(USART_TypeDef, GTPR) == 0x18);

constexpr uint32_t USART_SR_PE    = 1u << 0;
constexpr uint32_t USART_SR_FE    = 1u << 1;
constexpr uint32_t USART_SR_NE    = 1u << 2;
constexpr uint32_t USART_SR_ORE   = 1u << 3;
constexpr uint32_t USART_SR_IDLE  = 1u << 4;
constexpr uint32_t USART_SR_RXNE  = 1u << 5;
constexpr uint32_t USART_SR_TC    = 1u << 6; // the last frame has left the shift register
// The data register can take the next byte, though the previous one may still be shifting out;
// wait for TC before stopping the clock or the transmitter.
constexpr uint32_t USART_SR_TXE   = 1u << 7;
constexpr uint32_t USART_SR_LBD   = 1u << 8;
constexpr uint32_t USART_SR_CTS   = 1u << 9;

// With 16x oversampling the whole register is simply PCLK1 / baud, rounded. 36 MHz / 115200 =
// 312.5 gives 313 = 0x139: mantissa 19, fraction 9. At 8 MHz it is 69 = 0x45.
constexpr uint32_t USART_BRR_DIV_Fraction = 0xFu;
constexpr uint32_t USART_BRR_DIV_Mantissa = 0xFFFu << 4;

constexpr uint32_t USART_CR1_SBK    = 1u << 0;
constexpr uint32_t USART_CR1_RWU    = 1u << 1;
constexpr uint32_t USART_CR1_RE     = 1u << 2;
constexpr uint32_t USART_CR1_TE     = 1u << 3;
constexpr uint32_t USART_CR1_IDLEIE = 1u << 4;
constexpr uint32_t USART_CR1_RXNEIE = 1u << 5;
constexpr uint32_t USART_CR1_TCIE   = 1u << 6;
constexpr uint32_t USART_CR1_TXEIE  = 1u << 7;
constexpr uint32_t USART_CR1_PEIE   = 1u << 8;
constexpr uint32_t USART_CR1_PS     = 1u << 9;
constexpr uint32_t USART_CR1_PCE    = 1u << 10;
constexpr uint32_t USART_CR1_WAKE   = 1u << 11;
constexpr uint32_t USART_CR1_M      = 1u << 12; // 9 data bits (parity included)
constexpr uint32_t USART_CR1_UE     = 1u << 13;

constexpr uint32_t USART_CR2_ADD    = 0xFu;
constexpr uint32_t USART_CR2_LBDL   = 1u << 5;
constexpr uint32_t USART_CR2_LBDIE  = 1u << 6;
constexpr uint32_t USART_CR2_LBCL   = 1u << 8;
constexpr uint32_t USART_CR2_CPHA   = 1u << 9;
constexpr uint32_t USART_CR2_CPOL   = 1u << 10;
constexpr uint32_t USART_CR2_CLKEN  = 1u << 11;
constexpr uint32_t USART_CR2_STOP_Pos = 12;
constexpr uint32_t USART_CR2_STOP   = 0x3u << USART_CR2_STOP_Pos; // 00: 1, 10: 2 stop bits
constexpr uint32_t USART_CR2_LINEN  = 1u << 14;

constexpr uint32_t USART_CR3_EIE    = 1u << 0;
constexpr uint32_t USART_CR3_IREN   = 1u << 1;
constexpr uint32_t USART_CR3_IRLP   = 1u << 2;
constexpr uint32_t USART_CR3_HDSEL  = 1u << 3;
constexpr uint32_t USART_CR3_NACK   = 1u << 4;
constexpr uint32_t USART_CR3_SCEN   = 1u << 5;
constexpr uint32_t USART_CR3_DMAR   = 1u << 6;
constexpr uint32_t USART_CR3_DMAT   = 1u << 7;
constexpr uint32_t USART_CR3_RTSE   = 1u << 8;
constexpr uint32_t USART_CR3_CTSE   = 1u << 9;
constexpr uint32_t USART_CR3_CTSIE  = 1u << 10;

// ---------------------------------------------------------------------------
// Cortex-M3 system registers
// ---------------------------------------------------------------------------
struct SysTick_Type {
    volatile uint32_t CTRL;
    // The period is LOAD + 1 clocks: 1 ms at 72 MHz takes 71999. Only 24 bits exist, which limits
    // a period to about 233 ms at that clock.
    volatile uint32_t LOAD;
    // Writing any value sets the counter to 0 and clears COUNTFLAG.
    volatile uint32_t VAL;
    volatile uint32_t CALIB;
};

constexpr uint32_t SysTick_CTRL_ENABLE    = 1u << 0;
constexpr uint32_t SysTick_CTRL_TICKINT   = 1u << 1;
constexpr uint32_t SysTick_CTRL_CLKSOURCE = 1u << 2; // 1: core clock, 0: core clock / 8
// Set when the counter has reached 0 since the last read. Reading CTRL clears it, including the
// read inside reg_set or reg_clear.
constexpr uint32_t SysTick_CTRL_COUNTFLAG = 1u << 16;
constexpr uint32_t SysTick_LOAD_RELOAD    = 0x00FFFFFFu;

struct SCB_Type {
    volatile uint32_t CPUID;
    volatile uint32_t ICSR;
    volatile uint32_t VTOR;
    volatile uint32_t AIRCR;
    volatile uint32_t SCR;
    volatile uint32_t CCR;
    volatile uint32_t SHPR1; // priorities of exceptions 4-7
    volatile uint32_t SHPR2; // 8-11 (SVCall in bits 31:24)
    volatile uint32_t SHPR3; // 12-15 (PendSV in 23:16, SysTick in 31:24)
    volatile uint32_t SHCSR;
    volatile uint32_t CFSR;
    volatile uint32_t HFSR;
    volatile uint32_t DFSR;
    volatile uint32_t MMFAR;
    volatile uint32_t BFAR;
    volatile uint32_t AFSR;
};
static_assert(offsetof(SCB_Type, VTOR) == 0x08 && offsetof(SCB_Type, SHPR3) == 0x20);

constexpr uint32_t SCB_AIRCR_VECTKEY_Pos  = 16;
// The key reads back as a different value than has to be written, so an update clears this whole
// half and puts VECTKEY_WRITE in its place.
constexpr uint32_t SCB_AIRCR_VECTKEY      = 0xFFFFu << SCB_AIRCR_VECTKEY_Pos;
constexpr uint32_t SCB_AIRCR_VECTKEY_WRITE = 0x05FAu << SCB_AIRCR_VECTKEY_Pos; // writes are ignored without it
constexpr uint32_t SCB_AIRCR_PRIGROUP_Pos = 8;
constexpr uint32_t SCB_AIRCR_PRIGROUP     = 0x7u << SCB_AIRCR_PRIGROUP_Pos;
// Only the top NVIC_PRIO_BITS of each priority byte exist, so priority p goes in as p << 4 within
// the byte: 15 becomes 0xF0000000 in SHPR3.
constexpr uint32_t SCB_SHPR3_PRI_15_Pos   = 24; // SysTick

// ---------------------------------------------------------------------------
// Instances. Macros, because a cast from an integer is not a constant
// expression and a pointer variable would cost a load per access.
// ---------------------------------------------------------------------------
#define RCC     (reinterpret_cast<RCC_TypeDef *>(RCC_BASE))
#define FLASH   (reinterpret_cast<FLASH_TypeDef *>(FLASH_R_BASE))
#define AFIO    (reinterpret_cast<AFIO_TypeDef *>(AFIO_BASE))
#define GPIOA   (reinterpret_cast<GPIO_TypeDef *>(GPIOA_BASE))
#define GPIOB   (reinterpret_cast<GPIO_TypeDef *>(GPIOB_BASE))
#define GPIOC   (reinterpret_cast<GPIO_TypeDef *>(GPIOC_BASE))
#define GPIOD   (reinterpret_cast<GPIO_TypeDef *>(GPIOD_BASE))
#define I2C1    (reinterpret_cast<I2C_TypeDef *>(I2C1_BASE))
#define USART2  (reinterpret_cast<USART_TypeDef *>(USART2_BASE))
#define SysTick (reinterpret_cast<SysTick_Type *>(SysTick_BASE))
#define SCB     (reinterpret_cast<SCB_Type *>(SCB_BASE))

// ---------------------------------------------------------------------------
// Core intrinsics
// ---------------------------------------------------------------------------
// Masks interrupts and returns the previous PRIMASK, for cpu_irq_restore:
// a caller that had them masked already keeps them masked.
inline uint32_t cpu_irq_save(void)
{
    uint32_t primask;
    // PRIMASK is read before cpsid changes it; the other way round the saved value would always be
    // 1. The memory clobber stops the compiler from moving memory accesses out of the masked
    // section.
    __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask) : : "memory");
    return primask;
}

// Puts back the saved state instead of simply enabling interrupts, so pairs can nest. The outer
// save returns 0 and the inner 1; the inner restore keeps interrupts masked and the outer one lets
// them in again. Each value belongs to its own save, restored in reverse order.
inline void cpu_irq_restore(uint32_t primask)
{
    __asm volatile("msr primask, %0" : : "r"(primask) : "memory");
}
