// luxbench: runs a program (luxmon) on the Linux bench. Sets the bench's
// environment, preloads the bench library and execs the program, so the
// program's exit status and output are the run's.
#include "tsl2591_model.h"

#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#ifndef LUXBENCH_KERNEL
#error "LUXBENCH_KERNEL: path of the bench library"
#endif

namespace {

void usage(FILE *to)
{
    fprintf(to,
        "usage: luxbench [options] [scenario] -- program [arguments...]\n"
        "\n"
        "Runs the program with /dev/i2c-1 and the sysfs GPIO files of line 4\n"
        "played by a simulated TSL2591, and /dev/spidev0.0 by a far end that\n"
        "answers configured bytes (library %s).\n"
        "\n"
        "options:\n"
        "  --scenario S   light scenario: a built-in name or a scenario file\n"
        "                 (also the first plain argument; default: steady)\n"
        "  --cycles N     send SIGINT after N complete measurement cycles\n"
        "  --trace FILE   write the bus trace to FILE\n"
        "  --fault F      inject a fault (repeatable, or comma-separated):\n"
        "                   nodev        /dev/i2c-1 missing (ENOENT)\n"
        "                   bind-busy    I2C_SLAVE refused (EBUSY)\n"
        "                   eio[@R]      transfers in R fail with EIO (default all)\n"
        "                   enxio[@R]    transfers in R fail with ENXIO\n"
        "                   nogpio       no /sys/class/gpio (ENOENT everywhere)\n"
        "                   exported     GPIO 4 already exported at start\n"
        "                   vanish@R     the sensor stops answering during R\n"
        "                   delay=US     each transfer takes US microseconds longer\n"
        "                   spi-nodev    /dev/spidev0.0 missing (ENOENT)\n"
        "                   spi-no-lsb   a mode with SPI_LSB_FIRST refused (EINVAL)\n"
        "                   spi-max-hz=HZ     a clock above HZ refused (EINVAL)\n"
        "                   spi-refuse-hz=HZ  the clock HZ refused (EINVAL)\n"
        "                   spi-bits=N   only N-bit words: others refused, N reported\n"
        "                   spi-eio[@R]  SPI messages in R fail with EIO (default all;\n"
        "                                a point N counts message requests)\n"
        "                 R: FROM-TO, FROM- or a single point; a point is a\n"
        "                 transfer index N (1-based) or a time Nms since start\n"
        "  --sigint I     send SIGINT at an instant (repeatable):\n"
        "                   cycles=N            after N complete cycles\n"
        "                   transfer=N          inside the Nth bus transfer\n"
        "                   print=N             inside the Nth write to fd 1 or 2\n"
        "                   register            right after the SIGINT handler is set\n"
        "                   time=MS             MS ms after start\n"
        "                   after-register=MS   MS ms after the handler is set\n"
        "  --spi-answer A what the SPI far end clocks back: echo (default), zero,\n"
        "                 or hex bytes (\"AA BB CC\") in order, then 00\n"
        "  --help         this text\n"
        "\n"
        "built-in scenarios:",
        LUXBENCH_KERNEL);
    for (const std::string &name : sim::Scenario::builtin_names())
        fprintf(to, " %s", name.c_str());
    fprintf(to,
        "\n"
        "\n"
        "environment set for the program (the library reads it):\n"
        "  LUXBENCH_SCENARIO, LUXBENCH_TRACE, LUXBENCH_FAULTS, LUXBENCH_SIGINT,\n"
        "  LUXBENCH_SPI_ANSWER,\n"
        "  LD_PRELOAD (the library, after the sanitizer runtime when this runner\n"
        "  was built with one, so a sanitized program keeps its runtime first)\n");
}

// A sanitized program insists that its runtime be the first library; this
// runner is built like the bench library, so its own runtime is the one.
int find_runtime(dl_phdr_info *info, size_t, void *data)
{
    const char *name = info->dlpi_name;
    if (name && strstr(name, "/libasan.so"))
        *static_cast<std::string *>(data) = name;
    return 0;
}

void join(std::string *list, const std::string &item)
{
    if (!list->empty())
        *list += ',';
    *list += item;
}

} // namespace

int main(int argc, char **argv)
{
    std::string scenario, trace, faults, sigint, spi_answer;
    int i = 1;
    for (; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fprintf(stderr, "luxbench: %s needs a value\n", a.c_str());
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--")
            break;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--scenario")
            scenario = value();
        else if (a == "--cycles")
            join(&sigint, "cycles=" + value());
        else if (a == "--trace")
            trace = value();
        else if (a == "--fault")
            join(&faults, value());
        else if (a == "--sigint")
            join(&sigint, value());
        else if (a == "--spi-answer")
            spi_answer = value();
        else if (a.rfind("--", 0) == 0) {
            fprintf(stderr, "luxbench: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        } else if (scenario.empty())
            scenario = a;
        else {
            fprintf(stderr, "luxbench: one scenario only (then --)\n");
            return 2;
        }
    }
    if (i + 1 >= argc) {
        fprintf(stderr, "luxbench: no program given after --\n");
        usage(stderr);
        return 2;
    }
    if (scenario.empty())
        scenario = "steady";

    sim::Scenario check;
    std::string error;
    if (!check.load(scenario, &error)) {
        fprintf(stderr, "luxbench: %s\n", error.c_str());
        return 2;
    }

    setenv("LUXBENCH_SCENARIO", scenario.c_str(), 1);
    auto set_or_clear = [](const char *name, const std::string &v) {
        if (v.empty())
            unsetenv(name);
        else
            setenv(name, v.c_str(), 1);
    };
    set_or_clear("LUXBENCH_TRACE", trace);
    set_or_clear("LUXBENCH_FAULTS", faults);
    set_or_clear("LUXBENCH_SIGINT", sigint);
    set_or_clear("LUXBENCH_SPI_ANSWER", spi_answer);

    std::string preload;
    dl_iterate_phdr(find_runtime, &preload);
    if (!preload.empty())
        preload += ':';
    preload += LUXBENCH_KERNEL;
    if (const char *old = getenv("LD_PRELOAD"); old && *old)
        preload += std::string(":") + old;

#ifdef LUXBENCH_EMULATOR
    // A cross build: the program is a target binary, run here under the
    // emulator (no binfmt_misc needed), and so is this runner. The library
    // goes into the emulated process only, through the emulator's -E: left
    // in the environment, the build machine's loader would try to preload it
    // into the emulator itself. The rest of the environment passes through.
    std::vector<std::string> command;
    for (std::string_view rest = LUXBENCH_EMULATOR;;) {
        size_t bar = rest.find('|');
        command.emplace_back(rest.substr(0, bar));
        if (bar == std::string_view::npos)
            break;
        rest.remove_prefix(bar + 1);
    }
    command.push_back("-E");
    command.push_back("LD_PRELOAD=" + preload);
    unsetenv("LD_PRELOAD");
    std::vector<char *> run;
    for (std::string &c : command)
        run.push_back(c.data());
    run.insert(run.end(), argv + i + 1, argv + argc + 1);
    execv(run[0], run.data());
    fprintf(stderr, "luxbench: cannot run %s: %s\n", run[0], strerror(errno));
    return 127;
#else
    setenv("LD_PRELOAD", preload.c_str(), 1);

    execv(argv[i + 1], argv + i + 1);
    fprintf(stderr, "luxbench: cannot run %s: %s\n", argv[i + 1], strerror(errno));
    return 127;
#endif
}
