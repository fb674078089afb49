/*
 * Builds one command line for the bench runner, runs it as a child and gathers the result. The
 * trace travels through a scratch file: its path goes to the runner, and the file is parsed once
 * the child has ended. Scratch files share one directory per process.
 */
#include "run.h"

#include "transcript.h"

#include <unistd.h>

#include <fstream>
#include <string_view>

namespace e2e {

namespace {

const testkit::ScratchDir &scratch()
{
    static const testkit::ScratchDir dir("luxmon-e2e");
    return dir;
}

} // namespace

std::string scratch_file(const std::string &name, const std::string &text)
{
    // A forked child inherits this counter, so the pid in the name keeps its files apart from the
    // parent's.
    static int serial = 0;
    const std::string p = scratch() / (std::to_string(getpid()) + "-" + std::to_string(serial++) + "-" + name);
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the caller gets the path.
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

std::vector<std::string> lines_of(const std::string &out)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = out.find("\r\n", start);
        if (end == std::string::npos) {
            // An unterminated tail counts as a line, but a final "\r\n" adds no empty one:
            // "a\r\n\r\nb" gives "a", "", "b".
            if (start < out.size())
                lines.push_back(out.substr(start));
            return lines;
        }
        lines.push_back(out.substr(start, end - start));
        start = end + 2;
    }
}

Outcome run_on_bench(const Options &o)
{
    const std::string trace_path = scratch_file("trace", "");
    testkit::Command c;
#ifdef LUXMON_TEST_EMULATOR
    // A cross build runs here under the emulator, and so must the runner it
    // starts: nothing tells this machine's kernel how to run target binaries.
    for (std::string_view rest = LUXMON_TEST_EMULATOR;;) {
        // Splits at each bar, so "x|-y|z" becomes three arguments.
        size_t bar = rest.find('|');
        c.argv.emplace_back(rest.substr(0, bar));
        if (bar == std::string_view::npos)
            break;
        rest.remove_prefix(bar + 1);
    }
#endif
    c.argv.insert(c.argv.end(), {LUXBENCH_RUNNER, "--trace", trace_path});
    c.argv.insert(c.argv.end(), o.bench.begin(), o.bench.end());
    c.argv.push_back("--");
    c.argv.insert(c.argv.end(), o.wrapper.begin(), o.wrapper.end());
    // Used as given: an empty name gets its default only in run_luxmon.
    c.argv.push_back(o.binary);
    c.argv.insert(c.argv.end(), o.args.begin(), o.args.end());
    c.sink = o.sink;
    c.timeout_s = o.timeout_s;

    Outcome r;
    // Assigns the base part only; the loop below fills both trace vectors in step, so equal
    // indexes mean the same event.
    static_cast<testkit::Ended &>(r) = testkit::run(c);
    for (transcript::TraceLine &l : transcript::parse_trace(testkit::slurp(trace_path))) {
        r.trace_s.push_back(l.t_s);
        r.trace.push_back(std::move(l.event));
    }
    return r;
}

} // namespace e2e
