/* sleepchain ROUNDS [SLEEPS]: ROUNDS times a chain of SLEEPS (default 300)
 * usleep(1000) calls, as a measurement cycle makes them; prints the wall
 * time of each round in microseconds, one per line. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 10;
    int sleeps = argc > 2 ? atoi(argv[2]) : 300;
    for (int r = 0; r < rounds; r++) {
        long long start = now_us();
        for (int i = 0; i < sleeps; i++)
            usleep(1000);
        printf("%lld\n", now_us() - start);
    }
    return 0;
}
