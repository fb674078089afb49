/* Start-up of the board bench's test images: vector table, data copy. */
#include <stdint.h>

extern uint32_t _estack, _sidata, _sdata, _edata, _sbss, _ebss;
int main(void);

/* Volatile because main code spins on it while SysTick_Handler changes it; otherwise the compiler
   could read it once and loop for ever. */
volatile uint32_t ticks;

void Default_Handler(void) { for (;;) {} }
void HardFault_Handler(void) { for (;;) {} }
void SysTick_Handler(void) { ticks++; }

__attribute__((noreturn)) void Reset_Handler(void)
{
    uint32_t *src = &_sidata, *dst = &_sdata;
    /* Copies whole words, so the linker script has to align both ends of .data to 4 bytes. */
    while (dst < &_edata)
        *dst++ = *src++;
    for (dst = &_sbss; dst < &_ebss;)
        *dst++ = 0;
    main();
    for (;;) {}
}

/* Slot 0 is the initial stack pointer, not a function, hence the cast. */
__attribute__((section(".isr_vector"), used)) void (*const vectors[16 + 43])(void) = {
    (void (*)(void))&_estack, Reset_Handler, Default_Handler, HardFault_Handler,
    HardFault_Handler, HardFault_Handler, HardFault_Handler, 0, 0, 0, 0,
    Default_Handler, Default_Handler, 0, Default_Handler, SysTick_Handler,
    [16 ... 16 + 42] = Default_Handler,
};
