// Runs a piece of an in-process bench test in a child process: for exit
// paths, for the exact bytes of standard output and error, and for state
// that only shows at exit.
#pragma once

#include "child.h"

#include <functional>
#include <string>
#include <vector>

namespace testkit {

using Log = std::vector<std::string>;

struct Child {
    std::string out, err;
    int status = -1; // exit code, or 128 + signal
    Log log;         // the bench's log in the child (its EXIT line left out), then `at_exit`'s lines
};

// A body that returns exits 0. `at_exit`, if given, runs in the child as it
// exits (after the body, or inside its exit call) and adds lines to the log.
Child in_child(const std::function<void()> &body, Log (*at_exit)() = nullptr);

} // namespace testkit
