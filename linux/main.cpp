// luxmon: reads the TSL2591 cycle after cycle and prints the illuminance.
#include "DEV_Config.h"
#include "TSL2591.h"

#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

constexpr UWORD LUX_WINDOW_LOW = 50;
constexpr UWORD LUX_WINDOW_HIGH = 200;

sigjmp_buf stop_point;

// Lets a SIGINT that arrived while it was blocked take effect here.
void interruption_point()
{
    sigset_t set, saved;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_UNBLOCK, &set, &saved);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}

[[noreturn]] void stop()
{
    puts("\r\nHandler:exit\r");
    DEV_ModuleExit();
    exit(0);
}

} // namespace

// SIGINT is only ever delivered inside a sleep or a bus transfer (see
// DEV_Config) or at main's interruption point, never inside stdio, so
// leaving the interrupted code by siglongjmp and ending the process from
// main's context is safe. SIGINT stays blocked from here on, so the farewell
// is printed once.
extern "C" void Handler(int signo)
{
    (void)signo;
    siglongjmp(stop_point, 1);
}

int main(void)
{
    sigset_t sigint;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    sigprocmask(SIG_BLOCK, &sigint, nullptr);

    if (sigsetjmp(stop_point, 0) != 0)
        stop();
    // Cannot fail for SIGINT and a valid handler; nothing to do if it did.
    (void)signal(SIGINT, Handler);
    interruption_point();

    DEV_ModuleInit();
    TSL2591_Init();

    for (;;) {
        UWORD lux = TSL2591_Read_Lux();
        printf("Lux = %d\r\n", lux);
        TSL2591_SET_LuxInterrupt(LUX_WINDOW_LOW, LUX_WINDOW_HIGH);
        puts("\r");
    }
}
