/* Board bench fault images: each one goes wrong in one way (FAULT_KIND). */
#include "regs.h"

#define SCB_CCR   REG(0xE000ED14)
#define SCB_SHCSR REG(0xE000ED24)
#define CCR_UNALIGN_TRP (1u << 3)
#define CCR_DIV_0_TRP   (1u << 4)
#define SHCSR_USGFAULTENA (1u << 18)

volatile uint32_t buffer[4], sink;
volatile uint32_t divisor;

/* Out of line: a trap takes effect from the block after the CCR write. */
__attribute__((noinline, used)) uint32_t divide(uint32_t n, uint32_t d) { return (n + 3) / d; }
__attribute__((noinline, used)) uint32_t load_word(uintptr_t at) { return *(volatile uint32_t *)at; }
__attribute__((noinline, used)) uint32_t load_pair(uintptr_t at)
{
    uint32_t lo, hi;
    __asm volatile("adds %2, #0\n ldrd %0, %1, [%2]" : "=r"(lo), "=r"(hi) : "r"(at) : "memory", "cc");
    return lo + hi + 1;
}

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
#elif FAULT_KIND == 5 || FAULT_KIND == 6
    /* a division by zero with the trap on; 6: UsageFault enabled too */
    SCB_CCR |= CCR_DIV_0_TRP;
#if FAULT_KIND == 6
    SCB_SHCSR |= SHCSR_USGFAULTENA;
#endif
    sink = divide(7, 1); /* a division that is fine runs on */
    sink = divide(7, divisor);
#elif FAULT_KIND == 7
    /* an unaligned word load with the trap on */
    SCB_CCR |= CCR_UNALIGN_TRP;
    sink = load_word((uintptr_t)buffer);
    sink = load_word((uintptr_t)buffer + 1);
#elif FAULT_KIND == 8
    /* LDRD faults unaligned whatever UNALIGN_TRP says: one from a word
     * boundary runs, one from a halfword boundary faults */
    sink = load_pair((uintptr_t)buffer);
    sink = load_pair((uintptr_t)buffer + 2);
#elif FAULT_KIND == 9
    /* the stack pointer at SP_AT (0, a peripheral, flash), then a push */
    __asm volatile("mov sp, %0\n push {%0}" ::"r"(SP_AT) : "memory");
#elif FAULT_KIND == 10
    /* a store through the SRAM bit-band alias beyond the 20 KiB of SRAM */
    REG(0x22000000u + 0x5000u * 32u) = 1;
#endif
    for (;;) {}
}
