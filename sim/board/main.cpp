// solvane-board: runs the unmodified Solvane image on the simulated board.
#include "board.h"
#include "cli.h"
#include "output_paths.h"
#include "tsl2591_model.h"

#include <unicorn/unicorn.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Signal handlers get no context argument, so the board to stop is reached through this pointer.
// It is set just before the handlers are installed and cleared once run() has returned, because
// the board is a local of main.
board::Board *g_board = nullptr;

// Serves SIGINT, SIGTERM and SIGHUP alike. It writes and closes nothing itself: main does that
// after run() returns, so an interrupted run takes the same closing path as one that reached its
// limit.
void on_sigint(int)
{
    if (g_board)
        g_board->stop();
}

// The arguments after the text must keep the order of its conversions: one %s for the scenario
// names, then five %llu. The casts make each number's type match %llu whatever type its constant
// has.
void usage(FILE *to)
{
    std::fprintf(to,
                 "usage: solvane-board [options] [scenario] [Solvane.elf]\n"
                 "Runs the firmware image on a simulated STM32F103RB with a TSL2591 on I2C1\n"
                 "and prints its USART2 console on stdout.\n"
                 "\n"
                 "  --scenario S   light scenario: a built-in name\n"
                 "                 (%s)\n"
                 "                 or a scenario file (also a plain argument that is not\n"
                 "                 an image; default: steady)\n"
                 "  --cycles N     stop after N measurement cycles (1 or more)\n"
                 "  --max-time S   with --cycles: give up after S seconds of virtual time\n"
                 "                 (1 to %llu; default %llu + %llu per cycle), status 5\n"
                 "  --ms N         stop after N ms of virtual time (1 to %llu)\n"
                 "  --trace FILE   write the I2C transactions to FILE, one line each:\n"
                 "                 [seconds.micros] W A0 93 | R B4 2 -> 34 12, a byte\n"
                 "                 the slave did not acknowledge followed by NACK\n"
                 "  --regs FILE    write a dump of the peripheral registers at the end\n"
                 "  --reg-trace FILE\n"
                 "                 write every access to a modelled register to FILE, one\n"
                 "                 line each: [seconds.micros] I2C1 R +0x014 0x00000001\n"
                 "  --hse-fail     the 8 MHz crystal never starts\n"
                 "  --no-sensor    nothing answers on the bus\n"
                 "  --sda-stuck N  the sensor was mid-byte at reset: it holds SDA low until\n"
                 "                 it has seen N SCL clocks (1 to %llu)\n"
                 "  --busy-lock    I2C1's analog filter locks BUSY (the errata sheet's\n"
                 "                 fault) until the erratum's workaround is performed\n"
                 "  --stats        print where the time of a measurement cycle goes (keeps\n"
                 "                 each cycle's record: for runs of bounded length)\n"
                 "  --help         this text\n"
                 "A plain argument is the image if it ends in .elf, starts like an ELF file\n"
                 "or follows the scenario; otherwise it is the scenario. Each option, the\n"
                 "scenario and the image may be given once; a repeat is refused.\n"
                 "An output file may not be the image, the scenario, another output or an\n"
                 "ELF file (status 2); a FIFO with no reader is refused (status 4).\n"
                 "Without --cycles or --ms it runs until interrupted (Ctrl-C, SIGTERM or\n"
                 "SIGHUP end it as asked); traces are written as they happen.\n"
                 "Exit status: 0 stopped as asked, 1 fault (HardFault, Default_Handler,\n"
                 "runaway), 2 bad usage, or an image or scenario that is not one, 3 the\n"
                 "firmware requested a reset, 4 the console or an output file could not be\n"
                 "written, 5 --cycles did not complete within --max-time.\n",
                 [] {
                     // Static, because the pointer returned below is read by fprintf after the
                     // lambda has ended; a local string would be gone by then.
                     static std::string names;
                     for (const auto &n : sim::Scenario::builtin_names())
                         names += (names.empty() ? "" : ", ") + n;
                     return names.c_str();
                 }(),
                 (unsigned long long)board::kMaxTimeS, (unsigned long long)board::kBoundStartS,
                 (unsigned long long)board::kBoundPerCycleS, (unsigned long long)board::kMaxMs, (unsigned long long)board::kMaxStuckClocks);
}

// An image by its name, or by its first bytes (a directory, a read error or
// a FIFO is none, and the scenario's loader says what is wrong with it).
bool looks_like_image(const std::string &path)
{
    // The size test keeps the subtraction from wrapping on short names and leaves a bare ".elf" to
    // the content check. A name that matches is accepted without opening the file.
    return (path.size() > 4 && path.compare(path.size() - 4, 4, ".elf") == 0) || sim_output::is_elf(path);
}

// An output file, opened before the run so that a bad path is refused
// before any time is spent; every write to it is checked.
struct Output {
    std::string path;
    // Null until open() succeeds and again after close(). put() and close() then do nothing, so
    // main can use an Output whose option was not given.
    FILE *f = nullptr;
    // Goes false at the first failed write and stays so: later text is dropped and the error is
    // reported once, not per line.
    bool ok = true;
    // 0, or the exit status with the line said.
    int open(sim_output::Outputs &outputs, const sim_output::File &file)
    {
        // Kept for the messages of fail(), which can come long after the opening.
        path = file.path;
        std::string why;
        bool clash = false;
        // clash separates a file that may not be used as an output (status 2, bad usage) from one
        // that could not be opened (status 4).
        const int fd = outputs.open(file, &why, &clash);
        if (fd < 0 && clash) {
            std::fprintf(stderr, "solvane-board: %s\n", why.c_str());
            return board::kExitUsage;
        }
        // fdopen is tried only on a valid descriptor. Once it succeeds the stream owns the
        // descriptor, and fclose releases both.
        if (fd < 0 || !(f = fdopen(fd, "w"))) {
            if (fd >= 0) {
                // Here fdopen failed, so the descriptor is still ours to close. The error text is
                // taken first because close may change errno.
                why = std::strerror(errno);
                ::close(fd);
            }
            std::fprintf(stderr, "solvane-board: cannot write %s: %s\n", path.c_str(), why.c_str());
            return board::kExitOutput;
        }
        return 0;
    }
    // The stream is buffered, so a full disk may show only at a later put() or in close(). A true
    // result from one write does not mean the text has reached the file.
    void put(const std::string &text)
    {
        if (f && ok && std::fwrite(text.data(), 1, text.size(), f) != text.size())
            fail();
    }
    bool close()
    {
        // An output that was never opened counts as a success, not as a failed write.
        if (!f)
            return true;
        // fclose writes out what is still buffered, so it can be the first call to fail. It stands
        // before the test of ok so that the stream is released even after an earlier error, which
        // is then not reported twice.
        if (std::fclose(f) != 0 && ok)
            fail();
        f = nullptr;
        return ok;
    }
    void fail()
    {
        // Must run right after the failing call, while errno still holds its reason.
        ok = false;
        std::fprintf(stderr, "solvane-board: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    }
};

// Running figures without storing the values. The starting min and max suit values that are not
// negative: adding 4 and then 10 gives min 4, max 10 and mean 7.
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
    // Guards the division, so an empty Stat has mean 0.
    double mean() const { return n ? sum / n : 0.0; }
};

// Where the virtual time of a measurement cycle goes: the cycle runs from
// one entry into TSL2591_Read_Lux to the next.
void print_stats(const board::Board &b, const std::vector<board::BusTransaction> &tr)
{
    using board::Ps;
    // Each pair of neighbouring entries bounds one cycle: three entries give two cycles, and the
    // unfinished one after the last entry is left out.
    const auto starts = b.entry_times("TSL2591_Read_Lux");
    if (starts.size() < 2) {
        std::fprintf(stderr, "stats: fewer than two cycles began\n");
        return;
    }
    // Entries and returns are matched by index, which relies on the calls not nesting. A run that
    // stops inside a delay leaves one entry without a return, hence the check against both lengths
    // below.
    const auto d_in = b.entry_times("DEV_Delay_ms"), d_out = b.return_times("DEV_Delay_ms");
    const auto &chars = b.console_times();
    const double ms = double(board::kPsPerMs);
    Stat cycle, delays, delay_call, bus, console, transactions, chars_n, rest;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        const Ps t0 = starts[i], t1 = starts[i + 1];
        double d = 0, busy = 0;
        unsigned ntr = 0, nch = 0;
        for (size_t k = 0; k < d_in.size() && k < d_out.size(); ++k)
            if (d_in[k] >= t0 && d_in[k] < t1) {
                // A delay is charged whole to the cycle it starts in, even if it ends in the next.
                // Bus transactions below are treated the same way.
                d += double(d_out[k] - d_in[k]);
                delay_call.add(double(d_out[k] - d_in[k]) / ms);
            }
        for (const auto &t : tr)
            if (t.start >= t0 && t.start < t1) {
                busy += double(t.end - t.start);
                ++ntr;
            }
        // Open at the start and closed at the end, the reverse of the two tests above: a character
        // timed exactly at a boundary belongs to the cycle ending there, and is counted once.
        for (Ps c : chars)
            nch += c > t0 && c <= t1;
        // Console time is computed, not measured: the character count times the length of one
        // frame. With frames of 86.8 us, 20 characters make 1.736 ms.
        const double len = double(t1 - t0), con = nch * double(b.usart_frame());
        cycle.add(len / ms);
        delays.add(d / ms);
        bus.add(busy / ms);
        transactions.add(ntr);
        chars_n.add(nch);
        console.add(con / ms);
        // What is left after subtraction: a 300 ms cycle with 200 ms of delays, 5 ms of bus and 2
        // ms of console leaves 93 ms. Time that falls under two headings at once is subtracted
        // twice.
        rest.add((len - d - busy - con) / ms);
    }
    std::fprintf(stderr, "stats: %u cycles, from one TSL2591_Read_Lux to the next (virtual time)\n", cycle.n);
    std::fprintf(stderr, "stats: cycle     %9.3f ms  (min %.3f, max %.3f)\n", cycle.mean(), cycle.min, cycle.max);
    // Calls per cycle divides all delay calls by the number of cycles, which is at least one after
    // the early return above. The range is over single calls, while the mean is the total per
    // cycle.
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
    board::CliOptions cli;
#ifdef SOLVANE_ELF_DEFAULT
    // Set before parsing, so that an image named on the command line can replace it.
    cli.elf = SOLVANE_ELF_DEFAULT;
#endif
    std::string error;
    // The image test is passed in as a function, so the parser can sort plain arguments into image
    // and scenario while the file access stays here.
    if (!board::parse_cli(std::vector<std::string>(argv + 1, argv + argc), looks_like_image, &cli, &error)) {
        std::fprintf(stderr, "solvane-board: %s (see --help)\n", error.c_str());
        return board::kExitUsage;
    }
    if (cli.help) {
        usage(stdout);
        // Help that could not be written, to a full disk for instance, ends with status 4 like any
        // other lost output.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? board::kExitOk : board::kExitOutput;
    }
    // Tested after --help, which needs no image.
    if (cli.elf.empty()) {
        std::fprintf(stderr, "solvane-board: no image given (see --help)\n");
        return board::kExitUsage;
    }

    // Before anything is read or written: no output may land on an input
    // or on another output.
    std::vector<sim_output::File> outputs;
    // Only options that were given take part, each with its name for the error message.
    for (const auto &[what, path] : {std::pair<const char *, const std::string &>{"--trace", cli.trace_path},
                                     {"--regs", cli.regs_path},
                                     {"--reg-trace", cli.reg_trace_path}})
        if (!path.empty())
            outputs.push_back({what, path});
    const std::vector<sim_output::File> inputs{{"the image", cli.elf}, {"the scenario", cli.board.scenario}};
    if (!sim_output::check_distinct(inputs, outputs, &error)) {
        std::fprintf(stderr, "solvane-board: %s\n", error.c_str());
        return board::kExitUsage;
    }

    board::Board b;
    // Loading comes before the outputs are opened, so a bad image or scenario is refused with the
    // output files untouched.
    if (!b.load(cli.elf, cli.board, &error)) {
        std::fprintf(stderr, "solvane-board: %s\n", error.c_str());
        return board::kExitUsage;
    }
    // Refused at once, since a limit on a count that never advances could not end the run.
    if (cli.cycles && !b.counts_cycles()) {
        std::fprintf(stderr, "solvane-board: --cycles: the image has no %s to count cycles by\n",
                     board::Board::kCycleFeed);
        return board::kExitUsage;
    }
    // The names were checked above; the files opened are checked again, in
    // case a name has meanwhile been swapped for an input's.
    Output trace, regs, reg_trace;
    sim_output::Outputs opener(inputs);
    // The tuple holds a reference to each Output, so open() acts on the three variables above and
    // not on copies.
    for (const auto &[what, path, out] :
         {std::tuple<const char *, const std::string &, Output &>{"--trace", cli.trace_path, trace},
          {"--regs", cli.regs_path, regs},
          {"--reg-trace", cli.reg_trace_path, reg_trace}})
        if (!path.empty())
            if (int status = out.open(opener, {what, path}))
                return status;
    if (!cli.reg_trace_path.empty())
        b.set_register_trace([&reg_trace](const std::string &line) { reg_trace.put(line); });
    // Each transaction is written as it ends, nothing kept but what --stats
    // reads, so memory stays flat however long the run.
    std::vector<board::BusTransaction> for_stats;
    b.stream(
        [&](const board::BusTransaction &tr) {
            // The Linux bench's line format: the time a transaction began,
            // in seconds with microseconds, then the transaction.
            const unsigned long long us = tr.start / board::kPsPerUs;
            // For 1234567 us the stamp reads "[   1.234567] ": the quotient 1 is padded to four
            // places and the remainder 234567 keeps six digits, with leading zeros if it is
            // smaller.
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "[%4llu.%06llu] ", us / 1000000, us % 1000000);
            trace.put(stamp + tr.line + "\n");
            if (cli.stats)
                for_stats.push_back(tr);
        },
        cli.stats);
    g_board = &b;
    // A polite kill (timeout(1), systemd) ends the run as Ctrl-C does, so the
    // streamed files end with a whole line and the buffered rest is written.
    std::signal(SIGINT, on_sigint);
    std::signal(SIGTERM, on_sigint);
    std::signal(SIGHUP, on_sigint);
    // The watches have to be set before run(), because print_stats later reads the entry and
    // return times recorded under these two names.
    if (cli.stats) {
        b.watch("TSL2591_Read_Lux");
        b.watch("DEV_Delay_ms");
    }

    const auto wall0 = std::chrono::steady_clock::now();
    // Without --ms the asked time is kNever, so that min() below leaves the cycle bound to decide.
    const board::Ps asked = cli.ms ? cli.ms * board::kPsPerMs : board::kNever;
    const board::Ps bound = board::cycle_bound(cli);
    const board::StopReason why = b.run(std::min(asked, bound), cli.cycles);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    // A signal from here on finds no board and is ignored, so it cannot cut short the writing of
    // the files.
    g_board = nullptr;

    int status = board::kExitOk;
    // Flushing brings out a late write error, and ferror catches one from earlier in the run. A
    // fault, reset or time bound found below replaces this status.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "solvane-board: cannot write the console to stdout\n");
        status = board::kExitOutput;
    }
    switch (why) {
    case board::StopReason::Fault:
        std::fprintf(stderr, "solvane-board: FAULT: %s\n", b.fault().c_str());
        status = board::kExitFault;
        break;
    case board::StopReason::Reset:
        std::fprintf(stderr, "solvane-board: the firmware requested a system reset\n");
        status = board::kExitReset;
        break;
    case board::StopReason::TimeLimit:
        // Both time limits come back as TimeLimit, and this tells them apart. With --ms 5000 and a
        // bound of 60 s, the asked time is the smaller and the status stays 0; a tie also counts
        // as stopped as asked.
        if (bound < asked) {
            std::fprintf(stderr,
                         "solvane-board: time bound: %llu of %llu cycles completed in %llu s of virtual time "
                         "(--max-time)\n",
                         (unsigned long long)b.measurement_cycles(), (unsigned long long)cli.cycles,
                         (unsigned long long)(bound / board::kPsPerS));
            status = board::kExitTimeBound;
        }
        break;
    default: break;
    }

    if (!cli.regs_path.empty())
        regs.put(b.register_dump());
    // The callback refers to reg_trace, so it is detached before that file is closed.
    b.set_register_trace(nullptr);
    // Every file is closed, whichever fails.
    const bool trace_ok = trace.close(), regs_ok = regs.close(), reg_trace_ok = reg_trace.close();
    // A failed file sets the status only if nothing else has: a run that ended in a fault still
    // exits with 1.
    if (!trace_ok || !regs_ok || !reg_trace_ok)
        status = status ? status : board::kExitOutput;
    if (cli.stats)
        print_stats(b, for_stats);
    for (const auto &w : b.warnings())
        std::fprintf(stderr, "solvane-board: warning: %s\n", w.c_str());
    const double virt = double(b.now()) / board::kPsPerS;
    std::fprintf(stderr,
                 "solvane-board: %.3f s virtual in %.3f s wall (%.1f virtual s per wall s), "
                 "%llu cycles\n",
                 virt, wall, wall > 0 ? virt / wall : 0.0, (unsigned long long)b.measurement_cycles());
    return status;
}
