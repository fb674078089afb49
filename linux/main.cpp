// luxmon: reads the TSL2591 cycle after cycle and prints the illuminance.
#include "DEV_Config.h"
#include "TSL2591.h"
#include "stop_signals.h"

#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

constexpr UWORD LUX_WINDOW_LOW = 50;
constexpr UWORD LUX_WINDOW_HIGH = 200;

sigjmp_buf stop_point;

// Lets a stop signal that arrived while it was blocked take effect here.
void interruption_point()
{
    sigset_t set, saved;
    stop_signals(&set);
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

// SIGINT and SIGTERM are only ever delivered inside a sleep or a bus
// transfer (see DEV_Config) or at main's interruption point, never inside
// stdio, so leaving the interrupted code by siglongjmp and ending the process
// from main's context is safe. The handler runs with both blocked and they
// stay blocked from here on, so the farewell is printed once even when the
// other signal follows.
extern "C" void Handler(int signo)
{
    (void)signo;
    siglongjmp(stop_point, 1);
}

int main(void)
{
    // A pipe, a file or the journal gets each line as it is printed rather
    // than 4 KiB at a time; set before anything is written, as stdio needs.
    (void)setvbuf(stdout, nullptr, _IOLBF, 0);

    sigset_t stop_set;
    stop_signals(&stop_set);
    sigprocmask(SIG_BLOCK, &stop_set, nullptr);

    if (sigsetjmp(stop_point, 0) != 0)
        stop();
    struct sigaction on_stop {};
    on_stop.sa_handler = Handler;
    on_stop.sa_mask = stop_set;
    on_stop.sa_flags = SA_RESTART;
    // Cannot fail for these signals and a valid handler; nothing to do if it did.
    (void)sigaction(SIGINT, &on_stop, nullptr);
    (void)sigaction(SIGTERM, &on_stop, nullptr);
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
