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
    std::string binary = LUXMON_BINARY;
};

Outcome run_luxmon(const Options &options);

// A scratch file holding `text`; removed at process exit.
std::string scratch_file(const std::string &name, const std::string &text);

std::vector<std::string> lines_of(const std::string &out); // split at "\r\n"

} // namespace e2e
