// luxmon: reads the TSL2591 cycle after cycle and prints the illuminance.
#include "DEV_Config.h"
#include "TSL2591.h"
#include "stop_signals.h"

#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr UWORD LUX_WINDOW_LOW = 50;
constexpr UWORD LUX_WINDOW_HIGH = 200;

sigjmp_buf stop_point;

const char USAGE[] = "usage: luxmon [--gain auto|1|25|428|9876] [--help] [--version]";

// What the command line asks for. Nothing here touches the bus or a GPIO
// file: a wrong argument must not start a measurement.
struct Options {
    bool automatic = false;
    UBYTE start_gain = TSL2591_GAIN_25X;
};

bool parse_gain(const char *value, Options *options)
{
    static const struct {
        const char *name;
        UBYTE code;
    } fixed[] = {{"1", TSL2591_GAIN_1X}, {"25", TSL2591_GAIN_25X},
                 {"428", TSL2591_GAIN_428X}, {"9876", TSL2591_GAIN_9876X}};
    if (strcmp(value, "auto") == 0) {
        options->automatic = true;
        return true;
    }
    for (const auto &f : fixed) {
        if (strcmp(value, f.name) == 0) {
            options->start_gain = f.code;
            return true;
        }
    }
    return false;
}

[[noreturn]] void usage_error()
{
    (void)fprintf(stderr, "%s\n", USAGE);
    exit(2);
}

Options parse_command_line(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--help") == 0) {
            printf("%s\r\n"
                   "Measures the light on the TSL2591 at /dev/i2c-1 cycle after cycle and\r\n"
                   "prints the INT line and the lux, until SIGINT or SIGTERM.\r\n"
                   "  --gain 25          start at 25x, one step down per saturated cycle (default)\r\n"
                   "  --gain 1|428|9876  the same from that gain\r\n"
                   "  --gain auto        range the gain both ways; readings may exceed 65535\r\n"
                   "  --help, --version  print this, or the version, and exit\r\n",
                   USAGE);
            exit(0);
        }
        if (strcmp(arg, "--version") == 0) {
            printf("luxmon %s\r\n", LUXMON_VERSION);
            exit(0);
        }
        const char *value = nullptr;
        if (strcmp(arg, "--gain") == 0 && i + 1 < argc)
            value = argv[++i];
        else if (strncmp(arg, "--gain=", 7) == 0)
            value = arg + 7;
        if (value == nullptr || !parse_gain(value, &options))
            usage_error();
    }
    return options;
}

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

int main(int argc, char **argv)
{
    // Static: main's locals do not survive the stop path's siglongjmp.
    static Options options;
    options = parse_command_line(argc, argv);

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
    TSL2591_Start_Gain = options.start_gain;
    TSL2591_Auto_Gain = options.automatic ? 1 : 0;
    TSL2591_Init();

    for (;;) {
        // With automatic gain the reading goes past a word (up to
        // TSL2591_WIDE_LUX_MAX), and is printed as it is.
        const int lux = options.automatic ? int(TSL2591_Read_Lux_Wide()) : int(TSL2591_Read_Lux());
        printf("Lux = %d\r\n", lux);
        TSL2591_SET_LuxInterrupt(LUX_WINDOW_LOW, LUX_WINDOW_HIGH);
        puts("\r");
    }
}
