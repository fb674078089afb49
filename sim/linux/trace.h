// The bench's trace: one line per bus transaction and device-file event
// (format in kernel_api.h), to a file, to an in-process log, or both.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace luxbench_kernel {

struct Trace {
    int fd = -1;
    std::string path;
    bool keep_log = false; // in-process use: lines kept for take_log()
    std::vector<std::string> log;
};

// Opens the trace file; false with *error set when it cannot be written.
bool open_trace(Trace *t, const std::string &path, std::string *error);
// Writes the trace to an inherited descriptor (LUXBENCH_TRACE_FD, the
// runner's), which stays open across exec for what the program starts;
// `path` names it in messages. False with *error set when it is no
// descriptor open for writing.
bool adopt_trace(Trace *t, const std::string &fd_text, const std::string &path, std::string *error);

// A write that fails ends the run with status 125: a run with a cut trace
// would pass for a different one.
void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// "text" with C escapes, as the GPIO lines show what was written or read.
std::string quoted(const void *buf, size_t len);
// "A0 93": the bus listing's bytes.

} // namespace luxbench_kernel
