/* Board bench probe: waits on the 1 ms tick as a HAL delay does, once
 * through an out-of-line tick read and once on the counter itself, so a
 * test can hold the skipped waits against an instruction-by-instruction run. */
#include "regs.h"

__attribute__((noinline, used)) uint32_t HAL_GetTick(void) { return ticks; }

/* One tick more than asked: the first may be almost over. Each returns the
 * ticks it saw pass. */
__attribute__((noinline, used)) uint32_t delay_through_call(uint32_t ms)
{
    const uint32_t t0 = HAL_GetTick();
    uint32_t now;
    while ((now = HAL_GetTick()) - t0 < ms + 1) {}
    return now - t0;
}

__attribute__((noinline, used)) uint32_t delay_on_counter(uint32_t ms)
{
    const uint32_t t0 = ticks;
    uint32_t now;
    while ((now = ticks) - t0 < ms + 1) {}
    return now - t0;
}

int main(void)
{
    SYST_RVR = 8000 - 1; /* 1 ms on the 8 MHz HSI */
    SYST_CVR = 0;
    SYST_CSR = 7;
    for (;;) {}
}
