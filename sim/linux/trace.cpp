/*
 * Formats each event once and sends it to an in-memory log, a descriptor, or both, as the
 * machine's Trace is set. The descriptor comes from open_trace, which creates the file, or
 * adopt_trace, which takes over one that is already open; until one of them succeeds, trace writes
 * nothing to a descriptor. Log entries are the bare text, while descriptor lines gain a time stamp
 * and a newline.
 */
#include "trace.h"

#include "machine.h"
#include "options.h"
#include "real_libc.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace luxbench_kernel {

namespace {

std::string vformat(const char *fmt, va_list ap)
{
    va_list again;
    // The first vsnprintf uses up ap, so the second pass for long text needs its own copy.
    va_copy(again, ap);
    char small[256];
    int n = vsnprintf(small, sizeof small, fmt, ap);
    std::string s;
    if (n >= 0 && size_t(n) < sizeof small) {
        s.assign(small, size_t(n));
    } else if (n >= 0) {
        // One extra byte for the terminating NUL, trimmed again below: a 300-character result is
        // formatted into 301 bytes, then cut to 300.
        s.resize(size_t(n) + 1);
        vsnprintf(s.data(), s.size(), fmt, again);
        s.resize(size_t(n));
    }
    va_end(again);
    return s;
}

[[noreturn]] void write_failed(const Trace &t, int error)
{
    std::string msg = "luxbench: cannot write the trace " + t.path + ": " + strerror(error) + "\n";
    (void)!syscall(SYS_write, 2, msg.data(), msg.size());
    _exit(125);
}

} // namespace

bool open_trace(Trace *t, const std::string &path, std::string *error)
{
    int fd = REAL(open)(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot write the trace " + path + ": " + strerror(errno);
        return false;
    }
    // Takes the lowest free descriptor at or above the floor, so the trace does not occupy a low
    // number that the program would otherwise be given.
    t->fd = fcntl(fd, F_DUPFD_CLOEXEC, luxbench_options::TRACE_FD_FLOOR);
    // Saved before close, which may overwrite errno.
    int e = errno;
    REAL(close)(fd);
    if (t->fd < 0) {
        *error = "cannot write the trace " + path + ": " + strerror(e);
        return false;
    }
    t->path = path;
    return true;
}

bool adopt_trace(Trace *t, const std::string &fd_text, const std::string &path, std::string *error)
{
    uint64_t fd = 0;
    // Text that does not parse counts as a bad descriptor, and fcntl is not called.
    const int flags = luxbench_options::parse_count(fd_text, INT_MAX, &fd) ? fcntl(int(fd), F_GETFL) : -1;
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
        *error = "LUXBENCH_TRACE_FD=" + fd_text + ": no descriptor open for writing";
        return false;
    }
    t->fd = int(fd);
    t->path = path.empty() ? "on descriptor " + fd_text : path;
    return true;
}

void trace(const char *fmt, ...)
{
    Trace &t = machine->trace;
    if (t.fd < 0 && !t.keep_log)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    if (t.keep_log)
        t.log.push_back(text);
    if (t.fd < 0)
        return;
    uint64_t us = now_us();
    char stamp[48];
    // 12345678 us gives "[  12.345678] ".
    snprintf(stamp, sizeof stamp, "[%4llu.%06llu] ", (unsigned long long)(us / 1000000),
             (unsigned long long)(us % 1000000));
    std::string line = stamp + text + "\n";
    // Signals blocked, so a short write is the file's doing, and a FIFO
    // whose reader has gone ends the run with EPIPE and its line, not with
    // SIGPIPE: the line at the program's exit is written outside any call
    // the bench stands in for.
    Blocked b;
    block_all(&b);
    for (size_t done = 0; done < line.size();) {
        long n = syscall(SYS_write, t.fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so it is reported as ENOSPC rather than retried
        // forever.
        if (n <= 0)
            write_failed(t, n < 0 ? errno : ENOSPC);
        done += size_t(n);
    }
    unblock(b);
}

std::string quoted(const void *buf, size_t len)
{
    std::string s = "\"";
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<const unsigned char *>(buf)[i];
        // The longest escape, such as \xFF, takes 4 characters and a NUL.
        char esc[8];
        if (c == '\n')
            s += "\\n";
        else if (c == '"' || c == '\\')
            s += '\\', s += char(c);
        else if (c >= 0x20 && c < 0x7F)
            s += char(c);
        else
            snprintf(esc, sizeof esc, "\\x%02X", c), s += esc;
    }
    return s + "\"";
}

} // namespace luxbench_kernel
