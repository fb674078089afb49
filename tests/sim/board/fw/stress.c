/* Board bench stress image: a checksum computed through calls while SysTick
 * interrupts every few hundred cycles; any state the exception entry or
 * return loses shows up as a different checksum. */
#include "regs.h"

__attribute__((noinline)) static uint32_t mix(uint32_t a, uint32_t b)
{
    return (a ^ (b << 3)) + (a >> 7) + 0x9E3779B9u;
}

__attribute__((noinline)) static uint32_t step(uint32_t h, uint32_t i)
{
    for (uint32_t k = 0; k < (i & 7); ++k)
        h = mix(h, k + i);
    return h;
}

static void putch(char c)
{
    while (!(USART2_SR & (1u << 7))) {}
    USART2_DR = (uint8_t)c;
    while (!(USART2_SR & (1u << 6))) {}
}

int main(void)
{
    RCC_APB2ENR |= 1u << 2;
    RCC_APB1ENR |= 1u << 17;
    GPIOA_CRL = (GPIOA_CRL & ~0xF00u) | 0xB00u;
    USART2_BRR = 69; /* 8 MHz HSI */
    USART2_CR1 = (1u << 13) | (1u << 3);
#ifdef TICK_PERIOD
    SYST_RVR = TICK_PERIOD - 1;
    SYST_CVR = 0;
    SYST_CSR = 7;
#endif
    uint32_t h = 1;
    for (uint32_t i = 0; i < 20000; ++i)
        h = step(h, i);
    for (int i = 7; i >= 0; --i)
        putch("0123456789ABCDEF"[(h >> (4 * i)) & 0xF]);
    putch('\r');
    putch('\n');
    for (;;) {}
}
