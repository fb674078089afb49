/* Board bench core images: each one exercises one behaviour of the core
 * (CORE_KIND) that a test then reads back from its variables. */
#include "regs.h"

volatile uint32_t result, done;
/* HINTS: the ticks each wait saw pass. */
volatile uint32_t after_sev_wfe, after_wfe, after_wfi, wfe_wakes, div_by_zero = 99;
/* BITBAND: a word changed and read through its alias. */
volatile uint32_t banded = 0x100, banded_read, banded_cleared, pin_read;
/* IT_HINTS: the ticks each wait saw pass; WFI_PENDING: the SysTick counts
 * WFI took with an interrupt already pending. */
volatile uint32_t after_skipped_sev = 99, after_skipped_wfe = 99, after_skipped_wfi = 99, after_taken_sev = 99;
volatile uint32_t wfi_counts = 0xFFFFFFFF;

/* The device-layer write the bench counts measurement cycles by; these
 * images never call it, so no cycle ever completes. */
__attribute__((noinline, used)) void I2C_Write_Byte(uint8_t cmd, uint8_t value)
{
    result = (uint32_t)cmd << 8 | value;
}

#define BITBAND_SRAM(a, bit) REG(0x22000000u + ((uint32_t)(a) - 0x20000000u) * 32u + (bit) * 4u)
#define BITBAND_PERIPH(a, bit) REG(0x42000000u + ((uint32_t)(a) - 0x40000000u) * 32u + (bit) * 4u)

__attribute__((unused)) static void next_tick(void)
{
    const uint32_t t = ticks;
    while (ticks == t) {}
}

int main(void)
{
#if CORE_KIND == 4
    /* ASLEEP: WFE with SysTick off and no interrupt enabled */
    __asm volatile("wfe\n wfe" ::: "memory");
#endif
    SYST_RVR = 8000 - 1; /* 1 ms on the 8 MHz HSI */
    SYST_CVR = 0;
    SYST_CSR = 7;
#if CORE_KIND == 1
    /* NO_CYCLE: waits on the tick for ever */
#elif CORE_KIND == 2
    /* HINTS. Right after a tick (whose exception return set the event
     * register): SEV then WFE returns at once, clearing it; the next WFE
     * sleeps until the next tick's exception; WFI likewise. */
    next_tick();
    uint32_t t0 = ticks;
    __asm volatile("sev\n wfe" ::: "memory");
    after_sev_wfe = ticks - t0;
    t0 = ticks;
    __asm volatile("wfe" ::: "memory");
    after_wfe = ticks - t0;
    next_tick();
    t0 = ticks;
    __asm volatile("wfi" ::: "memory");
    after_wfi = ticks - t0;
    __asm volatile("yield" ::: "memory");
    /* An idle loop on WFE: 20 ms pass in some 20 wakes. */
    while (ticks < 100) {
        __asm volatile("wfe" ::: "memory");
        wfe_wakes++;
    }
    /* Without CCR.DIV_0_TRP a division by zero gives 0. */
    volatile uint32_t zero = 0, one = 1;
    div_by_zero = one / zero;
#elif CORE_KIND == 3
    /* BITBAND: bit 3 set and read through the SRAM alias, bit 8 cleared;
     * GPIOA's clock enabled through the peripheral alias, then its IDR bit 3
     * (PA3, the console adapter's idle-high TX) read through it. */
    BITBAND_SRAM(&banded, 3) = 1;
    banded_read = BITBAND_SRAM(&banded, 3);
    BITBAND_SRAM(&banded, 8) = 0;
    banded_cleared = BITBAND_SRAM(&banded, 8);
    BITBAND_PERIPH(&RCC_APB2ENR, 2) = 1;
    pin_read = BITBAND_PERIPH(&GPIOA_IDR, 3);
#elif CORE_KIND == 5
    /* IT_HINTS: hints with their condition false do nothing; true, they
     * act. Each starts with the event register clear (SEV, then WFE). */
    const uint32_t no = 0, yes = 1;
    next_tick();
    uint32_t t0 = ticks;
    __asm volatile("sev\n wfe\n cmp %0, #0\n it ne\n sevne\n wfe" ::"r"(no) : "memory", "cc");
    after_skipped_sev = ticks - t0;
    next_tick();
    t0 = ticks;
    __asm volatile("sev\n wfe\n cmp %0, #0\n it ne\n wfene" ::"r"(no) : "memory", "cc");
    after_skipped_wfe = ticks - t0;
    t0 = ticks;
    __asm volatile("cmp %0, #0\n it ne\n wfine" ::"r"(no) : "memory", "cc");
    after_skipped_wfi = ticks - t0;
    next_tick();
    t0 = ticks;
    __asm volatile("sev\n wfe\n cmp %0, #0\n it ne\n sevne\n wfe" ::"r"(yes) : "memory", "cc");
    after_taken_sev = ticks - t0;
#elif CORE_KIND == 6
    /* WFI_PENDING: with interrupts masked, SysTick pending wakes WFI at once. */
    __asm volatile("cpsid i" ::: "memory");
    while (!(SCB_ICSR & ICSR_PENDSTSET)) {}
    const uint32_t before = SYST_CVR;
    __asm volatile("wfi" ::: "memory");
    const uint32_t after = SYST_CVR;
    wfi_counts = (before - after + 8000) % 8000;
#endif
    done = 1;
    for (;;) {}
}
