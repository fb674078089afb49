// solvane-board: runs the unmodified Solvane image on the simulated board.
#include "board.h"
#include "tsl2591_model.h"

#include <unicorn/unicorn.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

board::Board *g_board = nullptr;

void on_sigint(int)
{
    if (g_board)
        g_board->stop();
}

void usage(FILE *to)
{
    std::fprintf(to,
                 "usage: solvane-board [options] [Solvane.elf]\n"
                 "Runs the firmware image on a simulated STM32F103RB with a TSL2591 on I2C1\n"
                 "and prints its USART2 console on stdout.\n"
                 "\n"
                 "  --scenario S   light scenario: a built-in name (%s)\n"
                 "                 or a scenario file (default: steady)\n"
                 "  --cycles N     stop after N measurement cycles\n"
                 "  --ms N         stop after N ms of virtual time\n"
                 "  --trace FILE   write the I2C transactions to FILE\n"
                 "  --trace-times  prefix each trace line with its start time in us\n"
                 "  --regs FILE    write a dump of the peripheral registers at the end\n"
                 "  --hse-fail     the 8 MHz crystal never starts\n"
                 "  --no-sensor    nothing answers on the bus\n"
                 "  --help         this text\n"
                 "Without --cycles or --ms it runs until interrupted (Ctrl-C).\n"
                 "Exit status: 0 stopped as asked, 1 fault (HardFault, Default_Handler,\n"
                 "runaway), 2 bad usage or image, 3 the firmware requested a reset.\n",
                 [] {
                     static std::string names;
                     for (const auto &n : sim::Scenario::builtin_names())
                         names += (names.empty() ? "" : ", ") + n;
                     return names.c_str();
                 }());
}

bool parse_u64(const char *s, uint64_t *out)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s, &end, 10);
    if (errno || !end || *end || end == s || s[0] == '-')
        return false;
    *out = v;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    board::BoardOptions options;
    options.echo_console = true;
    std::string elf, trace_path, regs_path;
    uint64_t cycles = 0, ms = 0;
    bool trace_times = false;
#ifdef SOLVANE_ELF_DEFAULT
    elf = SOLVANE_ELF_DEFAULT;
#endif
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char *what) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "solvane-board: %s needs %s\n", a.c_str(), what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--scenario") {
            options.scenario = value("a name or file");
        } else if (a == "--cycles") {
            if (!parse_u64(value("a count"), &cycles) || cycles == 0) {
                std::fprintf(stderr, "solvane-board: --cycles needs a positive count\n");
                return 2;
            }
        } else if (a == "--ms") {
            if (!parse_u64(value("milliseconds"), &ms) || ms == 0) {
                std::fprintf(stderr, "solvane-board: --ms needs a positive number\n");
                return 2;
            }
        } else if (a == "--trace") {
            trace_path = value("a file");
        } else if (a == "--trace-times") {
            trace_times = true;
        } else if (a == "--regs") {
            regs_path = value("a file");
        } else if (a == "--hse-fail") {
            options.hse_fail = true;
        } else if (a == "--no-sensor") {
            options.no_sensor = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "solvane-board: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        } else {
            elf = a;
        }
    }
    if (elf.empty()) {
        std::fprintf(stderr, "solvane-board: no image given\n");
        usage(stderr);
        return 2;
    }

    board::Board b;
    std::string error;
    if (!b.load(elf, options, &error)) {
        std::fprintf(stderr, "solvane-board: %s\n", error.c_str());
        return 2;
    }
    g_board = &b;
    std::signal(SIGINT, on_sigint);

    const auto wall0 = std::chrono::steady_clock::now();
    const board::Ps until = ms ? ms * board::kPsPerMs : board::kNever;
    const board::StopReason why = b.run(until, cycles);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::fflush(stdout);
    g_board = nullptr;

    int status = 0;
    switch (why) {
    case board::StopReason::Fault:
        std::fprintf(stderr, "solvane-board: FAULT: %s\n", b.fault().c_str());
        status = 1;
        break;
    case board::StopReason::Reset:
        std::fprintf(stderr, "solvane-board: the firmware requested a system reset\n");
        status = 3;
        break;
    default: break;
    }

    if (!trace_path.empty()) {
        std::ofstream t(trace_path);
        for (const auto &tr : b.transactions()) {
            if (trace_times) {
                char stamp[32];
                std::snprintf(stamp, sizeof stamp, "%.3f ", double(tr.start) / board::kPsPerUs);
                t << stamp;
            }
            t << tr.line << "\n";
        }
        if (!t) {
            std::fprintf(stderr, "solvane-board: cannot write %s\n", trace_path.c_str());
            status = status ? status : 2;
        }
    }
    if (!regs_path.empty()) {
        std::ofstream r(regs_path);
        r << b.register_dump();
        if (!r) {
            std::fprintf(stderr, "solvane-board: cannot write %s\n", regs_path.c_str());
            status = status ? status : 2;
        }
    }
    for (const auto &w : b.warnings())
        std::fprintf(stderr, "solvane-board: warning: %s\n", w.c_str());
    const double virt = double(b.now()) / board::kPsPerS;
    std::fprintf(stderr,
                 "solvane-board: %.3f s virtual in %.3f s wall (%.1f virtual s per wall s), "
                 "%llu cycles\n",
                 virt, wall, wall > 0 ? virt / wall : 0.0, (unsigned long long)b.measurement_cycles());
    return status;
}
