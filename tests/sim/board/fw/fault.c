/* Board bench fault images: each one goes wrong in one way (FAULT_KIND). */
#include "regs.h"

int main(void)
{
#if FAULT_KIND == 1
    __asm volatile("udf #0");
#elif FAULT_KIND == 2
    (void)REG(0x60000000); /* no FSMC on this part: nothing is there */
#elif FAULT_KIND == 3
    NVIC_ISER0 = 1u << 5; /* RCC interrupt, whose handler is the default one */
    NVIC_ISPR0 = 1u << 5;
#elif FAULT_KIND == 4
    ((void (*)(void))0x50000001)();
#endif
    for (;;) {}
}
