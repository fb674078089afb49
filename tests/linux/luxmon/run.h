// Runs luxmon on the Linux bench as a child process and collects what it
// left: standard output and error, exit status, the bus trace.
#pragma once

#include "child.h"

#include <string>
#include <vector>

namespace e2e {

using testkit::Sink;

struct Outcome : testkit::Ended {
    std::vector<std::string> trace; // without the timestamps
    std::vector<double> trace_s;    // the timestamps, seconds
};

struct Options {
    std::vector<std::string> bench; // luxbench options and scenario
    Sink sink = Sink::pipe;
    double timeout_s = 30;
    std::string binary = {}; // empty: the test's own LUXMON_BINARY
    std::vector<std::string> wrapper = {}; // a command that starts it (env, nice)
    std::vector<std::string> args = {};    // the program's own arguments
};

// `options.binary` on the bench; the trace goes to a scratch file.
Outcome run_on_bench(const Options &options);

#ifdef LUXMON_BINARY
inline Outcome run_luxmon(Options options)
{
    if (options.binary.empty())
        options.binary = LUXMON_BINARY;
    return run_on_bench(options);
}
#endif

// A scratch file holding `text`; removed at process exit.
std::string scratch_file(const std::string &name, const std::string &text);

std::vector<std::string> lines_of(const std::string &out); // split at "\r\n"

} // namespace e2e
