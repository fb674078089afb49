// Where the console text comes from: the standard output of a program the
// bridge starts, a serial line, or the bridge's own standard input.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace bridge {

struct Source {
    int fd = -1;     // read end of the console text
    pid_t child = 0; // the program's process, when the bridge started one
    // With fd -1: the bridge's status, as a shell gives it for a program
    // that is not there (127) or cannot run (126); 1 for anything else.
    int failure_status = 1;
};

// Starts `argv` with its standard output on a pipe; its standard input is
// /dev/null and its standard error the bridge's. The program gets SIGKILL
// when the bridge dies. On failure: fd -1, `error` says why; a child
// process that failed to run the program is left for the caller to reap.
Source start_program(const std::vector<std::string> &argv, std::string &error);

// Opens a serial line raw, 115200 baud, 8 data bits, no parity, 1 stop bit,
// no flow control, as Solvane's console runs.
Source open_serial(const std::string &device, std::string &error);

Source open_standard_input();

} // namespace bridge
