// transcript-judge: the transcript and trace rules of transcript.h for the
// scripts. Prints "ok key=value..." (figures of the run) or
// "fail KIND: detail", and exits 0 or 1; 2 on bad usage.
#include "light_steps.h"
#include "transcript.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char *kUsage =
    "usage: transcript-judge console [--whole] [--id HEX] [--typescript] FILE\n"
    "       transcript-judge running [--typescript] FILE\n"
    "       transcript-judge bytes [--typescript] FILE\n"
    "       transcript-judge trace FILE\n"
    "       transcript-judge board [--cycles N] CONSOLE TRACE\n"
    "       transcript-judge steps [--board] [--points] SCENARIO CONSOLE TRACE\n"
    "       transcript-judge errors [--board] SCENARIO CONSOLE TRACE\n"
    "       transcript-judge length SCENARIO\n"
    "\n"
    "  console  luxmon's standard output after SIGINT: the farewell once and\n"
    "           last, a transcript (maybe cut, unless --whole) before it; --id:\n"
    "           the only ID the start-up may show (default 0x50 or 0x0)\n"
    "  running  luxmon's output so far: a transcript, no farewell yet\n"
    "  bytes    how many bytes luxmon wrote to the console\n"
    "  trace    the Linux bench's trace: every bus descriptor closed, the exit\n"
    "           record last, no bus or GPIO access after SIGINT\n"
    "  board    Solvane's console on the board bench (whole lines, at least N\n"
    "           cycles) and its bus trace: the gain only steps down, and an\n"
    "           overflow report stands exactly where the gain was already 1x\n"
    "  steps    a table, one row per step of the light scenario (a built-in\n"
    "           name or a file): the light applied, the lux and INT the\n"
    "           program reported for it, then the totals; --board: Solvane's\n"
    "           console, else luxmon's (a farewell ends it); --points: the\n"
    "           same as plot data (applied, then reported lux over time)\n"
    "  errors   the same steps, one line per decade of light from 0.1 to 100k\n"
    "           lux: how many readings, how many off by more than max(1.5 lux,\n"
    "           1 %), and the worst of them, each step's first cycle left out\n"
    "           (it may still measure at the gain the light before called for)\n"
    "  length   the scenario's loop period in ms, or the time of its last step\n"
    "           when it does not loop: how long a run takes to meet every step\n"
    "  --typescript  FILE was written by script(1)\n";

// Puts the specific complaint ahead of the full usage text on standard error and returns the exit
// code, so main can leave with one return statement. The 2 keeps a bad call apart from the 1 of a
// failed verdict.
int usage(const std::string &why)
{
    std::fprintf(stderr, "transcript-judge: %s\n%s", why.c_str(), kUsage);
    return 2;
}

// The empty optional stands only for a file that could not be opened. An empty file gives an empty
// string and goes on to be judged. Binary mode keeps the bytes as they are, which the byte count
// relies on.
std::optional<std::string> slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The flush is evaluated before `ok`, so the line is pushed out for a failed verdict too. The
// condition groups as (flushed && ok) ? 0 : 1, so a good verdict that could not be written still
// exits 1.
int say(bool ok, const std::string &text)
{
    std::printf("%s\n", text.c_str());
    return std::fflush(stdout) == 0 && ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace transcript;
    if (argc < 2)
        return usage("no command");
    const std::string cmd = argv[1];
    bool whole = false, typescript = false, board = false, points = false;
    std::optional<std::string> id;
    unsigned long cycles = 0;
    std::vector<std::string> files;
    // Options and files may come in any order. Each option is matched together with the commands
    // that take it, so a known option on the wrong command falls through to the "--" branch and is
    // refused instead of being ignored.
    for (int i = 2; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--whole" && cmd == "console") {
            whole = true;
        } else if (a == "--typescript" && (cmd == "console" || cmd == "running" || cmd == "bytes")) {
            typescript = true;
        } else if (a == "--id" && cmd == "console") {
            if (++i >= argc)
                return usage("--id needs a value");
            // Brings the value to one spelling: the prefix is dropped, the digits are upper-cased,
            // and "0x" is put back, so "a0" and "0xa0" both become "0xA0". The prefix has to go
            // first, or its x would be upper-cased too. A leading zero is refused in a two-digit
            // value, so "0x05" fails while "0x0" passes.
            std::string v = argv[i];
            if (v.rfind("0x", 0) == 0)
                v = v.substr(2);
            for (char &ch : v)
                ch = char(std::toupper(static_cast<unsigned char>(ch)));
            if (v.empty() || v.size() > 2 || v.find_first_not_of("0123456789ABCDEF") != std::string::npos ||
                (v.size() > 1 && v[0] == '0'))
                return usage("--id takes a byte in hex as printed, e.g. 0x50: " + std::string(argv[i]));
            id = "0x" + v;
        } else if (a == "--board" && (cmd == "steps" || cmd == "errors")) {
            board = true;
        } else if (a == "--points" && cmd == "steps") {
            points = true;
        } else if (a == "--cycles" && cmd == "board") {
            if (++i >= argc)
                return usage("--cycles needs a value");
            char *end = nullptr;
            // strtoul reports overflow only through errno, which it does not clear on success, so
            // it is zeroed first. It also accepts a minus sign and wraps the value, hence the
            // separate test for '-'. The other tests catch an empty argument and trailing text
            // such as "12x".
            errno = 0;
            cycles = std::strtoul(argv[i], &end, 10);
            if (!*argv[i] || *end || errno || argv[i][0] == '-' || cycles > 1000000000)
                return usage(std::string("--cycles takes a count of 0..1000000000: ") + argv[i]);
        } else if (a.rfind("--", 0) == 0) {
            return usage("unknown option " + a + " for " + cmd);
        } else {
            files.push_back(a);
        }
    }
    // An unknown command also lands on 1 here, which does no harm because the command name is
    // checked before the count is used.
    const size_t want_files = cmd == "board" ? 2 : cmd == "steps" || cmd == "errors" ? 3 : 1;
    if (cmd != "console" && cmd != "running" && cmd != "bytes" && cmd != "trace" && cmd != "board" &&
        cmd != "steps" && cmd != "errors" && cmd != "length")
        return usage("unknown command " + cmd);
    if (files.size() != want_files)
        return usage(cmd + " takes " +
                     (want_files == 1 ? "one file" : want_files == 2 ? "two files" : "three files"));

    if (cmd == "length") {
        sim::Scenario scenario;
        std::string error;
        if (!scenario.load(files[0], &error))
            return say(false, "fail scenario: " + error);
        // A loop period of 0 means that the scenario does not loop, and the time of its last step
        // is used instead.
        const uint64_t us = scenario.loop_us ? scenario.loop_us : scenario.steps.back().t_us;
        // Rounds up to whole milliseconds, so 1500001 us gives 1501. Rounding down could end a run
        // just before the last step is reached.
        return say(true, std::to_string((us + 999) / 1000));
    }
    if (cmd == "steps" || cmd == "errors") {
        sim::Scenario scenario;
        std::string error;
        if (!scenario.load(files[0], &error))
            return say(false, "fail scenario: " + error);
        const std::optional<std::string> out = slurp(files[1]);
        if (!out)
            return say(false, "fail no-output: cannot read " + files[1] + ": " + std::strerror(errno));
        const std::optional<std::string> trace = slurp(files[2]);
        if (!trace)
            return say(false, "fail no-trace: cannot read " + files[2] + ": " + std::strerror(errno));
        Rules rules;
        rules.program = board ? Program::solvane : Program::luxmon;
        // Only luxmon's output is cut, at the first farewell found, so that the judge sees the
        // transcript alone. With --board the console is passed on whole.
        const size_t farewell = out->find(kFarewell);
        const Verdict v = judge_transcript(
            board || farewell == std::string::npos ? *out : out->substr(0, farewell), rules);
        // The table pairs cycles with trace readings by position, so it is built only from a
        // transcript that passed.
        if (!v.ok)
            return say(false, v.text());
        const StepTable table = step_table(scenario, v.cycles, parse_trace(*trace));
        // The goal of a gain that follows the light, over the sensor's span.
        constexpr double kBoundLux = 1.5, kBoundShare = 0.01;
        constexpr size_t kSettle = 1;
        // The decades -1 to 4 span 0.1 lux up to 100k lux, since decade 4 runs from 10^4 to 10^5.
        const std::string text =
            cmd == "errors"
                ? format_decade_errors(decade_errors(table, kSettle, kBoundLux, kBoundShare, -1, 4),
                                       table.unplaced)
            : points ? format_points(table)
                     : format_step_table(table);
        // Written directly, not through say(), because the text already ends in a newline. The
        // exit code tells only whether the output was written: readings outside their bound do not
        // make the command fail.
        std::fputs(text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // For every command still left the first file is the main input. For board that is the
    // console, and its trace is read further down.
    const std::optional<std::string> text = slurp(files[0]);
    if (!text)
        return say(false, "fail no-output: cannot read " + files[0] + ": " + std::strerror(errno));
    const std::string console = typescript ? strip_typescript(*text) : *text;

    // Counted after the strip, so with --typescript the figure is for the stripped text and not
    // for the size of the file.
    if (cmd == "bytes")
        return say(true, std::to_string(console.size()));
    if (cmd == "trace") {
        const TraceVerdict v = judge_bench_trace(parse_trace(*text));
        return say(v.ok, v.text());
    }
    if (cmd == "board") {
        const std::optional<std::string> trace = slurp(files[1]);
        if (!trace)
            return say(false, "fail no-trace: cannot read " + files[1] + ": " + std::strerror(errno));
        Rules rules;
        rules.program = Program::solvane;
        rules.whole = true;
        const Verdict v = judge_transcript(console, rules);
        const GainPath g = gain_path(parse_trace(*trace));
        std::string verdict = v.text();
        bool ok = v.ok;
        // The first failure found becomes the verdict. The transcript comes first because the
        // later checks use its cycles and figures. Without --cycles the minimum is 0, so the
        // length check cannot fail. The last check compares totals, not positions: 3 overflow
        // reports against 2 saturations at 1x is a failure.
        if (ok && v.cycles.size() < cycles)
            ok = false, verdict = "fail short: " + std::to_string(v.cycles.size()) + " of " +
                                  std::to_string(cycles) + " cycles";
        else if (ok && g.raised)
            ok = false, verdict = "fail gain-raised: " + std::to_string(g.raised) + " times";
        else if (ok && g.gave_up != v.figures.overflow)
            ok = false, verdict = "fail gain-path: " + std::to_string(v.figures.overflow) +
                                  " overflow reports, " + std::to_string(g.gave_up) +
                                  " saturations at 1x in the trace";
        // The trace figures are added to failures as well as passes, so a failed line also shows
        // what the bus did.
        return say(ok, verdict + " step_downs=" + std::to_string(g.step_downs) + " gave_up=" +
                           std::to_string(g.gave_up) + " raised=" + std::to_string(g.raised) +
                           " nacks=" + std::to_string(g.nacks));
    }
    Rules rules;
    rules.whole = whole;
    // Replaces the default set of IDs, so a start-up showing one of the defaults no longer passes
    // unless it is the one given.
    if (id)
        rules.ids = {*id};
    // Only console and running get this far. For running, `whole` and `id` still have their
    // defaults, as their options are accepted for console alone.
    const Verdict v = cmd == "running" ? judge_running(console, rules) : judge_farewell_run(console, rules);
    return say(v.ok, v.text());
}
