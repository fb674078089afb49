// Which file a program name runs, found the way execvp(3) and env(1) find
// it, so that wrappers (`env`, `nice`, `stdbuf`, `timeout`) and programs on
// PATH start under the bench as they do from a shell.
#pragma once

#include <string>

namespace luxbench_program {

constexpr int NOT_EXECUTABLE = 126; // found, but it cannot be run
constexpr int NOT_FOUND = 127;

// A name holding '/' is the file itself; any other name is looked up in
// each folder of PATH in turn (an empty entry is the current folder; with
// PATH unset, the C library's default "/bin:/usr/bin"). The first
// executable regular file wins; a match that is not executable is passed
// over, as execvp does, and only reported when nothing executable follows.
// Returns 0 with *file set, or NOT_FOUND / NOT_EXECUTABLE with *error set
// ("cannot run NAME: REASON").
int resolve(const std::string &name, std::string *file, std::string *error);

} // namespace luxbench_program
