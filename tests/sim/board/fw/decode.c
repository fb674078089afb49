/* Board bench decoder images: each runs an instruction once where it must
 * not fault (its condition false inside an IT block, or an access the core
 * performs unaligned) and keeps what it gave in `result`, then once where
 * it must fault (DECODE_KIND). */
#include "regs.h"

#define SCB_CCR REG(0xE000ED14)
#define CCR_UNALIGN_TRP (1u << 3)
#define CCR_DIV_0_TRP   (1u << 4)

volatile uint32_t buffer[4] = {0x33221100, 0x77665544, 0xBBAA9988, 0xFFEEDDCC};
volatile uint32_t result;
volatile uint32_t zero;

/* Out of line: a trap takes effect from the block after the CCR write.
 * `take` is the IT condition: 0 skips the instruction, 1 runs it. The IT
 * instruction and the one it makes conditional stay apart from the start
 * of the block, as the compiler leaves them. */
__attribute__((noinline, used)) int32_t divide_if(int32_t s, int32_t n, uint32_t take)
{
    __asm volatile("cmp %2, #0\n it ne\n sdivne %0, %0, %1" : "+r"(s) : "r"(n), "r"(take) : "cc");
    return s;
}

/* GCC 12 at -O2 makes this cmp, it gt, sdivgt. */
__attribute__((noinline, used)) int32_t mean(int32_t s, int32_t n) { return n > 0 ? s / n : s; }

__attribute__((noinline, used)) uint32_t load_pair_if(uintptr_t at, uint32_t take)
{
    uint32_t lo = 1, hi = 2;
    __asm volatile("cmp %3, #0\n it ne\n ldrdne %0, %1, [%2]" : "+r"(lo), "+r"(hi) : "r"(at), "r"(take)
                   : "memory", "cc");
    return lo + hi;
}

/* LDM in its 16-bit form (low registers, written back) and its 32-bit one. */
__attribute__((noinline, used)) uint32_t load_multiple_if(uintptr_t at, uint32_t take)
{
    register uint32_t lo __asm("r0") = 1, hi __asm("r1") = 2;
    register uintptr_t base __asm("r2") = at;
#if WIDE
    __asm volatile("cmp %3, #0\n it ne\n ldmne.w %2, {%0, %1}" : "+r"(lo), "+r"(hi), "+r"(base) : "r"(take)
                   : "memory", "cc");
#else
    __asm volatile("cmp %3, #0\n it ne\n ldmne %2!, {%0, %1}" : "+r"(lo), "+r"(hi), "+r"(base) : "r"(take)
                   : "memory", "cc");
#endif
    return lo + hi;
}

__attribute__((noinline, used)) uint32_t load_half(uintptr_t at) { return *(volatile uint16_t *)at; }

int main(void)
{
#if DECODE_KIND == 1
    SCB_CCR |= CCR_DIV_0_TRP;
    result = (uint32_t)(mean(41, (int32_t)zero) + divide_if(1, (int32_t)zero, 0));
    result = (uint32_t)divide_if(41, (int32_t)zero, 1);
#elif DECODE_KIND == 2
    result = load_pair_if((uintptr_t)buffer + 2, 0);
    result = load_pair_if((uintptr_t)buffer + 2, 1);
#elif DECODE_KIND == 3
    result = load_multiple_if((uintptr_t)buffer + 2, 0);
    result = load_multiple_if((uintptr_t)buffer + 2, 1);
#elif DECODE_KIND == 4
    /* The core performs an unaligned halfword load unless UNALIGN_TRP is on. */
    result = load_half((uintptr_t)buffer + 1);
    SCB_CCR |= CCR_UNALIGN_TRP;
    result = load_half((uintptr_t)buffer + 3);
#elif DECODE_KIND == 5 || DECODE_KIND == 6
    /* A hint, then an undefined instruction. */
    result = 1;
#if DECODE_KIND == 5
    __asm volatile("yield\n udf #0" ::: "memory");
#else
    __asm volatile("sev\n udf #0" ::: "memory");
#endif
    result = 2;
#endif
    for (;;) {}
}
