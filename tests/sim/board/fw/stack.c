/* Board bench image whose stack sits at the bottom of RAM and which
 * recurses without bound: the stack must leave RAM and fault, not run over
 * the variables above it. */
#include "regs.h"

volatile uint32_t canary = 0xC0FFEE;

__attribute__((noinline)) static uint32_t depth(uint32_t n)
{
    volatile uint32_t frame[8];
    frame[n & 7] = n;
    if (n == 0xFFFFFFFFu) /* never: keeps the recursion from being infinite to the compiler */
        return canary;
    return depth(n + 1) + frame[0];
}

int main(void)
{
    return (int)depth(0);
}
