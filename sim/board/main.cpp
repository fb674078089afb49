// solvane-board: runs the unmodified Solvane image on the simulated board.
#include "board.h"
#include "tsl2591_model.h"

#include <unicorn/unicorn.h>

#include <cerrno>
#include <algorithm>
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
                 "usage: solvane-board [options] [scenario] [Solvane.elf]\n"
                 "Runs the firmware image on a simulated STM32F103RB with a TSL2591 on I2C1\n"
                 "and prints its USART2 console on stdout.\n"
                 "\n"
                 "  --scenario S   light scenario: a built-in name (%s)\n"
                 "                 or a scenario file (also the first plain argument that\n"
                 "                 is not an ELF file; default: steady)\n"
                 "  --cycles N     stop after N measurement cycles\n"
                 "  --ms N         stop after N ms of virtual time\n"
                 "  --trace FILE   write the I2C transactions to FILE, one line each:\n"
                 "                 [seconds.micros] W A0 93 | R B4 2 -> 34 12, a byte\n"
                 "                 the slave did not acknowledge followed by NACK\n"
                 "  --regs FILE    write a dump of the peripheral registers at the end\n"
                 "  --hse-fail     the 8 MHz crystal never starts\n"
                 "  --no-sensor    nothing answers on the bus\n"
                 "  --stats        print where the time of a measurement cycle goes\n"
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

bool is_elf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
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

struct Stat {
    double sum = 0, min = 1e300, max = 0;
    unsigned n = 0;
    void add(double v)
    {
        sum += v;
        min = std::min(min, v);
        max = std::max(max, v);
        ++n;
    }
    double mean() const { return n ? sum / n : 0.0; }
};

// Where the virtual time of a measurement cycle goes: the cycle runs from
// one entry into TSL2591_Read_Lux to the next.
void print_stats(const board::Board &b)
{
    using board::Ps;
    const auto starts = b.entry_times("TSL2591_Read_Lux");
    if (starts.size() < 2) {
        std::fprintf(stderr, "stats: fewer than two cycles began\n");
        return;
    }
    const auto d_in = b.entry_times("DEV_Delay_ms"), d_out = b.return_times("DEV_Delay_ms");
    const auto &tr = b.transactions();
    const auto &chars = b.console_times();
    const double ms = double(board::kPsPerMs);
    Stat cycle, delays, delay_call, bus, console, transactions, chars_n, rest;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        const Ps t0 = starts[i], t1 = starts[i + 1];
        double d = 0, busy = 0;
        unsigned ntr = 0, nch = 0;
        for (size_t k = 0; k < d_in.size() && k < d_out.size(); ++k)
            if (d_in[k] >= t0 && d_in[k] < t1) {
                d += double(d_out[k] - d_in[k]);
                delay_call.add(double(d_out[k] - d_in[k]) / ms);
            }
        for (const auto &t : tr)
            if (t.start >= t0 && t.start < t1) {
                busy += double(t.end - t.start);
                ++ntr;
            }
        for (Ps c : chars)
            nch += c > t0 && c <= t1;
        const double len = double(t1 - t0), con = nch * double(b.usart_frame());
        cycle.add(len / ms);
        delays.add(d / ms);
        bus.add(busy / ms);
        transactions.add(ntr);
        chars_n.add(nch);
        console.add(con / ms);
        rest.add((len - d - busy - con) / ms);
    }
    std::fprintf(stderr, "stats: %u cycles, from one TSL2591_Read_Lux to the next (virtual time)\n", cycle.n);
    std::fprintf(stderr, "stats: cycle     %9.3f ms  (min %.3f, max %.3f)\n", cycle.mean(), cycle.min, cycle.max);
    std::fprintf(stderr, "stats: delays    %9.3f ms  (%.2f calls per cycle, each %.3f..%.3f ms)\n",
                 delays.mean(), double(delay_call.n) / cycle.n, delay_call.min, delay_call.max);
    std::fprintf(stderr, "stats: bus       %9.3f ms  (%.1f transactions at %.0f Hz SCL)\n", bus.mean(),
                 transactions.mean(), b.scl_hz());
    std::fprintf(stderr, "stats: console   %9.3f ms  (%.1f characters, %.2f us each)\n", console.mean(),
                 chars_n.mean(), double(b.usart_frame()) / board::kPsPerUs);
    std::fprintf(stderr, "stats: rest      %9.3f ms  (software between the waits)\n", rest.mean());
    if (b.stack_size())
        std::fprintf(stderr, "stats: stack     %5u of %u bytes used at most\n", b.stack_peak(), b.stack_size());
}

} // namespace

int main(int argc, char **argv)
{
    board::BoardOptions options;
    options.echo_console = true;
    std::string elf, trace_path, regs_path;
    uint64_t cycles = 0, ms = 0;
    bool stats = false, scenario_given = false;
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
            scenario_given = true;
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
        } else if (a == "--regs") {
            regs_path = value("a file");
        } else if (a == "--hse-fail") {
            options.hse_fail = true;
        } else if (a == "--no-sensor") {
            options.no_sensor = true;
        } else if (a == "--stats") {
            stats = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "solvane-board: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        } else if (is_elf(a) || scenario_given) {
            elf = a;
        } else {
            options.scenario = a;
            scenario_given = true;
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
    if (stats) {
        b.watch("TSL2591_Read_Lux");
        b.watch("DEV_Delay_ms");
    }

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
        // The Linux bench's line format: the time a transaction began, in
        // seconds with microseconds, then the transaction.
        for (const auto &tr : b.transactions()) {
            const unsigned long long us = tr.start / board::kPsPerUs;
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "[%4llu.%06llu] ", us / 1000000, us % 1000000);
            t << stamp << tr.line << "\n";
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
    if (stats)
        print_stats(b);
    for (const auto &w : b.warnings())
        std::fprintf(stderr, "solvane-board: warning: %s\n", w.c_str());
    const double virt = double(b.now()) / board::kPsPerS;
    std::fprintf(stderr,
                 "solvane-board: %.3f s virtual in %.3f s wall (%.1f virtual s per wall s), "
                 "%llu cycles\n",
                 virt, wall, wall > 0 ? virt / wall : 0.0, (unsigned long long)b.measurement_cycles());
    return status;
}
