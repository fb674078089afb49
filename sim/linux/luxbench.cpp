// luxbench: runs a program (luxmon) on the Linux bench. Checks every
// setting, puts the bench library under the program (preload.h) and execs
// it, so the program's exit status and output are the run's.
#include "options.h"
#include "output_paths.h"
#include "preload.h"
#include "program_path.h"
#include "tsl2591_model.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#ifndef LUXBENCH_KERNEL
#error "LUXBENCH_KERNEL: path of the bench library"
#endif

namespace {

// Exit status 2, the one the usage text gives for a bad command line or a help text that could not
// be written; the two must stay in step. Failures found by resolve, check_files and dry_run bring
// their own status instead.
constexpr int BAD_COMMAND = 2;

// Writes fixed text around two lists that are read from the layout table and the scenario model,
// so a new layout or built-in scenario shows up here without an edit. Write errors are not looked
// at here: the stream remembers them and main asks it afterwards.
void usage(FILE *to)
{
    // The text is a format string whose one conversion takes the library path, so a literal
    // percent sign added to it has to be doubled.
    fprintf(to,
        "usage: luxbench [options] [scenario] -- program [arguments...]\n"
        "\n"
        "Runs the program with /dev/i2c-1 and the sysfs GPIO files of the INT line\n"
        "played by a simulated TSL2591, and /dev/spidev0.0 by a far end that\n"
        "answers configured bytes (library %s).\n"
        "\n"
        "options:\n"
        "  --scenario S   light scenario: a built-in name or a scenario file\n"
        "                 (also the first plain argument; default: steady)\n"
        "  --cycles N     send SIGINT after N complete measurement cycles\n"
        "                 (the same as --sigint cycles=N)\n"
        "  --trace FILE   write the bus trace to FILE: not an input (the scenario, the\n"
        "                 program, its arguments, the library) or an ELF file; a FIFO\n"
        "                 only with a reader there already\n"
        "  --fault F      inject a fault (repeatable, or comma-separated):\n"
        "                   nodev        /dev/i2c-1 missing (ENOENT)\n"
        "                   bind-busy    I2C_SLAVE refused (EBUSY)\n"
        "                   eio[@R]      transfers in R fail with EIO (default all)\n"
        "                   enxio[@R]    transfers in R fail with ENXIO\n"
        "                   nogpio       no /sys/class/gpio (ENOENT everywhere)\n"
        "                   exported     the INT line already exported at start\n"
        "                   claimed      a kernel driver holds the INT line: export EBUSY\n"
        "                   value-eio[@R]  reads of the INT line's value in R fail with\n"
        "                                EIO (default all; a point N counts those reads)\n"
        "                   udev-late=MS  a program that is not root: udev hands a newly\n"
        "                                exported line's files to the gpio group MS ms\n"
        "                                after the export; until then opening them for\n"
        "                                writing gives EACCES\n"
        "                   vanish@R     the sensor stops answering during R\n"
        "                   delay=US     each transfer takes US microseconds longer\n"
        "                   spi-nodev    /dev/spidev0.0 missing (ENOENT)\n"
        "                   spi-no-lsb   a mode with SPI_LSB_FIRST refused (EINVAL)\n"
        "                   spi-max-hz=HZ     a clock above HZ refused (EINVAL)\n"
        "                   spi-refuse-hz=HZ  the clock HZ refused (EINVAL)\n"
        "                   spi-bits=N   only N-bit words (1-32): others refused, N reported\n"
        "                   spi-eio[@R]  SPI messages in R fail with EIO (default all;\n"
        "                                a point N counts message requests)\n"
        "                 R: FROM-TO, FROM- or a single point, FROM not after TO;\n"
        "                 a point is a transfer index N (from 1) or a time Nms\n"
        "                 since start\n"
        "  --sigint I     send SIGINT at an instant (repeatable, or comma-separated):\n"
        "                   cycles=N            after N complete cycles\n"
        "                   transfer=N          inside the Nth bus transfer\n"
        "                   print=N             inside the Nth write to fd 1 or 2\n"
        "                   register            right after the SIGINT handler is set\n"
        "                   time=MS             MS ms after start\n"
        "                   after-register=MS   MS ms after the handler is set\n"
        "  --signal S     the signal those instants send: INT (default) or TERM;\n"
        "                 register and after-register follow its handler\n"
        "  --spi-answer A what the SPI far end clocks back: echo (default), zero,\n"
        "                 or hex bytes (\"AA BB CC\") in order, then 00\n"
        "  --gpio-layout L  the GPIO chips in /sys/class/gpio and the sysfs number\n"
        "                 of the INT line, header GPIO 4 (layouts below; default flat)\n"
        "  --help         this text\n"
        "\n"
        "numbers: plain decimal; counts up to 18446744073709551615, times (MS, US,\n"
        "Nms) and clocks (HZ) up to 4294967295.\n"
        "repeats: the scenario, --trace, --spi-answer, --gpio-layout and --signal\n"
        "once each.\n"
        "Instants add up and each is sent once; ranges of one fault join;\n"
        "spi-refuse-hz collects clocks; a fault flag given twice is one; delay,\n"
        "spi-max-hz and spi-bits once each.\n"
        "\n"
        "exit status: the program's own, or\n"
        "  2    a bad command line (option, value, list, repeat, scenario, trace\n"
        "       file), or this text could not be written\n"
        "  3    the bench library cannot go under the program: unreadable, not\n"
        "       loaded by the program's loader, or not the library checked; the\n"
        "       program never runs without it\n"
        "  125  the bench library stopped the run: a bad setting in its\n"
        "       environment, or a trace write that failed\n"
        "  126  the program was found but cannot be run\n"
        "  127  the program was not found (a name without '/' is looked up in PATH)\n"
        "\n"
        "A wrapper (env, nice, stdbuf, timeout) is checked as the program; what it\n"
        "starts inherits the library through LD_PRELOAD, unchecked: a statically\n"
        "linked program started that way would run without the bench.\n"
        "\n"
        "GPIO layouts:\n",
        LUXBENCH_KERNEL);
    // Names are padded to 15 columns; a longer one is printed whole and pushes its description to
    // the right.
    for (const luxbench_gpio::Layout &l : luxbench_gpio::LAYOUTS)
        fprintf(to, "  %-15s %s\n", l.name, l.what);
    fprintf(to, "\nbuilt-in scenarios:");
    for (const std::string &name : sim::Scenario::builtin_names())
        fprintf(to, " %s", name.c_str());
    fprintf(to,
        "\n"
        "\n"
        "environment set for the program (the library reads it):\n"
        "  LUXBENCH_SCENARIO (a file by its absolute path), LUXBENCH_TRACE and\n"
        "  LUXBENCH_TRACE_FD (the trace's name and the descriptor it is written to),\n"
        "  LUXBENCH_FAULTS, LUXBENCH_SIGINT,\n"
        "  LUXBENCH_SPI_ANSWER, LUXBENCH_GPIO_LAYOUT, LUXBENCH_SIGNAL,\n"
        "  LUXBENCH_KERNEL_ID (the library checked),\n"
        "  LD_PRELOAD (the library's file name, after the sanitizer runtime when\n"
        "  this runner was built with one, so a sanitized program keeps its\n"
        "  runtime first) and LD_LIBRARY_PATH (the library's folder first)\n");
}

// Hands the status back so that a caller can report and leave main in one statement, as in return
// complain(status, error).
int complain(int status, const std::string &what)
{
    fprintf(stderr, "luxbench: %s\n", what.c_str());
    return status;
}

// Splits the build-time setting LUXBENCH_EMULATOR at each bar into the words of a command:
// "emu|-x|a b" gives "emu", "-x" and "a b", so a word may hold spaces but not a bar. Without the
// macro the result is empty, which main takes as no emulator.
std::vector<std::string> emulator()
{
    std::vector<std::string> command;
#ifdef LUXBENCH_EMULATOR
    for (std::string_view rest = LUXBENCH_EMULATOR;;) {
        size_t bar = rest.find('|');
        // With no bar left, bar is npos and substr takes the whole rest, so the last word is
        // stored before the loop ends.
        command.emplace_back(rest.substr(0, bar));
        if (bar == std::string_view::npos)
            break;
        // Drops the word and its bar; two bars in a row therefore yield an empty word.
        rest.remove_prefix(bar + 1);
    }
#endif
    return command;
}

} // namespace

// Goes from cheap checks to the real start: command line, scenario, program, trace file, library,
// environment, dry run, exec. Each step returns at once on failure, so the program is started for
// real only after all of them passed. On success main does not return, because execve replaces
// this process.
int main(int argc, char **argv)
{
    luxbench_options::Command c;
    std::string error;
    if (!luxbench_options::parse_command({argv + 1, argv + argc}, &c, &error))
        return complain(BAD_COMMAND, error);
    if (c.help) {
        usage(stdout);
        // stdout is buffered, so a full disk or closed pipe may show up only at the flush; ferror
        // also catches a write that failed earlier. Either way the status is 2, not 0.
        if (fflush(stdout) != 0 || ferror(stdout))
            return complain(BAD_COMMAND, std::string("cannot write the help: ") + strerror(errno));
        return 0;
    }
    // Filled in before the check and the export below, so both see the same name, and
    // c.scenario[0] further down has a character to look at.
    if (c.scenario.empty())
        c.scenario = "steady";
    // Loaded just to find a bad scenario while the runner can still report it; the object is not
    // used again, and the program's side gets the name.
    sim::Scenario check;
    if (!check.load(c.scenario, &error))
        return complain(BAD_COMMAND, error);
    // A scenario file is read again by the library, maybe from another
    // folder (env -C, a program that changes folder before it loads): it
    // gets the file's absolute path.
    std::string scenario_for_library = c.scenario;
    // Started in /work, a scenario file "dim.txt" becomes "/work/dim.txt"; an absolute path or a
    // name that is not a file's is passed on as it is. c.scenario keeps the user's spelling for
    // the checks and messages below.
    if (c.scenario[0] != '/' && sim::Scenario::names_file(c.scenario)) {
        char here[PATH_MAX];
        if (!getcwd(here, sizeof here))
            return complain(BAD_COMMAND, "cannot name the scenario " + c.scenario + ": " + strerror(errno));
        scenario_for_library = std::string(here) + "/" + c.scenario;
    }
    std::string file;
    // Stays -1 without --trace, which later clears LUXBENCH_TRACE_FD and skips the step that lets
    // the descriptor through exec.
    int trace_fd = -1;
    // A nonzero result is itself the exit status; zero means that file now holds the path to run.
    if (int status = luxbench_program::resolve(c.program.front(), &file, &error))
        return complain(status, error);
    if (!c.trace.empty()) {
        // The program as it will run, its arguments that name files, and
        // every file the bench itself reads: the trace lands on none of them.
        std::vector<sim_output::File> inputs{{"the scenario", c.scenario},
                                             {"the program", file},
                                             {"the bench library", LUXBENCH_KERNEL}};
        // Starts at 1 because word 0 is already in the list as the resolved path.
        for (size_t i = 1; i < c.program.size(); ++i)
            inputs.push_back({"the program's argument", c.program[i]});
        const std::vector<std::string> emu = emulator();
        if (!emu.empty())
            inputs.push_back({"the emulator", emu.front()});
        if (!sim_output::check_distinct(inputs, {{"--trace", c.trace}}, &error))
            return complain(BAD_COMMAND, error);
        // The library writes to this very descriptor: opened again by name,
        // it would be another file wherever the program changes folder, or
        // once the name has been swapped.
        std::string why;
        // Tells two failures apart: on a clash the reason is printed as it stands, otherwise it
        // gets the trace's name in front.
        bool clash = false;
        trace_fd = sim_output::Outputs(inputs).open({"--trace", c.trace}, &why, &clash);
        if (trace_fd < 0)
            return complain(BAD_COMMAND, clash ? why : "cannot write the trace " + c.trace + ": " + why);
        // Far from the program's own descriptor numbers. Appended to: the
        // processes of the run share this one offset anyway, but another
        // writer of the file (the program's output sent there with >>)
        // has its own, and lines would overwrite each other.
        const int high = fcntl(trace_fd, F_DUPFD_CLOEXEC, luxbench_options::TRACE_FD_FLOOR);
        // F_GETFL is skipped when the duplication failed, which keeps that call's errno for the
        // message below.
        const int flags = high < 0 ? -1 : fcntl(high, F_GETFL);
        // F_SETFL replaces the status flags as a whole, so the current ones are read first and
        // O_APPEND is added to them.
        if (high < 0 || flags < 0 || fcntl(high, F_SETFL, flags | O_APPEND) != 0)
            return complain(BAD_COMMAND, "cannot write the trace " + c.trace + ": " + strerror(errno));
        // The open file lives on through the high descriptor; closing the first frees its low
        // number for the program.
        close(trace_fd);
        trace_fd = high;
    }

    luxbench_preload::Preload p{LUXBENCH_KERNEL, emulator(), ""};
    // Takes p by pointer and so may complete it; it has to run before the launches below are built
    // from p.
    if (int status = luxbench_preload::check_files(&p, file, &error))
        return complain(status, error);

    // An unused setting is removed rather than left alone, otherwise a value exported in the
    // caller's shell would slip into this run.
    auto set_or_clear = [](const char *name, const std::string &v) {
        if (v.empty())
            unsetenv(name);
        else
            setenv(name, v.c_str(), 1);
    };
    setenv("LUXBENCH_SCENARIO", scenario_for_library.c_str(), 1);
    set_or_clear("LUXBENCH_TRACE", c.trace);
    // The number stays valid in the program because a descriptor keeps its number across exec.
    set_or_clear("LUXBENCH_TRACE_FD", trace_fd < 0 ? "" : std::to_string(trace_fd));
    set_or_clear("LUXBENCH_FAULTS", c.faults);
    set_or_clear("LUXBENCH_SIGINT", c.sigint);
    set_or_clear("LUXBENCH_SPI_ANSWER", c.spi_answer);
    set_or_clear("LUXBENCH_GPIO_LAYOUT", c.gpio_layout);
    set_or_clear("LUXBENCH_SIGNAL", c.signal);

    // Comes after the variables are set, so that the trial runs under the settings of the real
    // start. The last argument of launch is what tells the trial command from the real one.
    if (int status = luxbench_preload::dry_run(p, luxbench_preload::launch(p, c.program, file, true),
                                               &error))
        return complain(status, error);

    luxbench_preload::Launch run = luxbench_preload::launch(p, c.program, file, false);
    // Both arrays hold pointers into the strings of run, so run must stay alive and unchanged
    // until execve. The loops go by reference for the same reason: a pointer into a loop copy
    // would dangle.
    std::vector<char *> args, env;
    for (std::string &a : run.argv)
        args.push_back(a.data());
    // execve finds the end of each array by its null pointer.
    args.push_back(nullptr);
    for (std::string &e : run.env)
        env.push_back(e.data());
    env.push_back(nullptr);
    // Only now, after the dry run, does the trace reach the program.
    if (trace_fd >= 0 && fcntl(trace_fd, F_SETFD, 0) != 0)
        return complain(BAD_COMMAND, "cannot write the trace " + c.trace + ": " + strerror(errno));
    execve(run.file.c_str(), args.data(), env.data());
    // Reached only when execve failed. ENOENT gives the not-found status, anything else, such as
    // EACCES, the cannot-be-run one; on Linux ENOENT also comes up when a script's interpreter
    // does not exist.
    return complain(errno == ENOENT ? luxbench_program::NOT_FOUND : luxbench_program::NOT_EXECUTABLE,
                    "cannot run " + run.file + ": " + strerror(errno));
}
