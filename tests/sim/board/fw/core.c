/* Board bench core images: each one exercises one behaviour of the core
 * (CORE_KIND) that a test then reads back from its variables. */
#include "regs.h"

volatile uint32_t result, done;

/* The device-layer write the bench counts measurement cycles by; these
 * images never call it, so no cycle ever completes. */
__attribute__((noinline, used)) void I2C_Write_Byte(uint8_t cmd, uint8_t value)
{
    result = (uint32_t)cmd << 8 | value;
}

int main(void)
{
    SYST_RVR = 8000 - 1; /* 1 ms on the 8 MHz HSI */
    SYST_CVR = 0;
    SYST_CSR = 7;
#if CORE_KIND == 1
    /* NO_CYCLE: waits on the tick for ever */
#endif
    done = 1;
    for (;;) {}
}
