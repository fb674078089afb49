/*
 * Forks a child for each call, points its standard streams at a file, pipe or terminal, and
 * gathers its output and its end in an Ended. run and run_function differ only in the callback
 * they give to spawn, which calls it in the child once the streams are in place. A pipe or
 * terminal is drained while the child runs; files are read after it has ended, while the call's
 * ScratchDir still exists. Standard error is a file for every sink.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testkit {

namespace {

// The monotonic clock keeps a change of the system time from moving the deadline.
double now_s()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Forks a child whose standard streams are set as `sink` asks, runs `in_child`
// there, and waits for it within the time limit, reading a pipe or terminal
// as it goes.
Ended spawn(Sink sink, double timeout_s, const std::function<void()> &in_child)
{
    ScratchDir scratch("child");
    const std::string out_path = scratch / "stdout", err_path = scratch / "stderr";
    int reader = -1, writer = -1;
    if (sink == Sink::pipe) {
        // Close-on-exec keeps the original descriptors out of the program; the copy that dup2 puts
        // on descriptor 1 does not carry the flag.
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        reader = p[0], writer = p[1];
    } else if (sink == Sink::terminal) {
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&reader, &writer, nullptr, &raw, nullptr) != 0)
            throw std::runtime_error("openpty");
        fcntl(reader, F_SETFD, FD_CLOEXEC);
        fcntl(writer, F_SETFD, FD_CLOEXEC);
    }

    // Output still buffered here would be copied by the fork and written a second time when the
    // child flushes.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        const int out = sink == Sink::file ? open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : writer;
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0)
            _exit(126);
        // Only a session leader can take a controlling terminal, so setsid has to come first.
        if (sink == Sink::terminal)
            setsid(), ioctl(out, TIOCSCTTY, 0);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd : {in, out, err})
            if (fd > 2)
                close(fd);
        // The signal mask and ignored signals survive both fork and exec, so the parent's settings
        // are undone here.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGINT, SIG_DFL);
        in_child();
        _exit(0);
    }
    // While the parent holds a writing end, the reader never sees the end of the data.
    if (writer >= 0)
        close(writer);

    Ended r;
    const double deadline = now_s() + timeout_s;
    int wstatus = 0;
    bool reaped = false;
    for (;;) {
        if (reader >= 0) {
            pollfd p{reader, POLLIN, 0};
            const int left_ms = int((deadline - now_s()) * 1000);
            // Waiting at most 100 ms lets the loop look at the child and the deadline again: with
            // 250 ms left it waits 100, with 40 left it waits 40.
            if (poll(&p, 1, left_ms > 0 ? std::min(left_ms, 100) : 0) > 0) {
                char buf[4096];
                const ssize_t got = read(reader, buf, sizeof buf);
                if (got > 0) {
                    r.out.append(buf, size_t(got));
                    continue;
                }
                // End of data (a terminal reports EIO once the last writer is gone).
                close(reader);
                reader = -1;
            }
        } else if (!reaped) {
            usleep(5000);
        }
        if (!reaped && waitpid(pid, &wstatus, WNOHANG) == pid)
            reaped = true;
        // Both conditions are needed, since output can still be waiting in the pipe after the
        // child has been reaped.
        if (reaped && reader < 0)
            break;
        if (now_s() > deadline) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            // This blocking wait collects the status after SIGKILL, from which the signal is
            // filled in below.
            if (!reaped)
                waitpid(pid, &wstatus, 0);
            if (reader >= 0)
                close(reader), reader = -1;
            break;
        }
    }
    if (WIFEXITED(wstatus))
        r.exited = true, r.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    if (sink == Sink::file)
        r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
}

} // namespace

Ended run(const Command &c)
{
    // execv wants writable strings, so the arguments are copied; args must not change once the
    // pointers are taken.
    std::vector<std::string> args = c.argv;
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (args.empty())
        throw std::runtime_error("no program to run");
    return spawn(c.sink, c.timeout_s, [&] {
        if (c.only_std_streams)
            closefrom(3);
        execv(argv[0], argv.data());
        _exit(127);
    });
}

Ended run_function(const std::function<void()> &body, double timeout_s)
{
    return spawn(Sink::file, timeout_s, [&] {
        body();
        // exit, unlike _exit, flushes stdio and runs atexit handlers, which in_child relies on to
        // write its log.
        exit(0);
    });
}

ScratchDir::ScratchDir(const std::string &tag)
{
    std::string tmpl = "/tmp/" + tag + "-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp " + tmpl);
    dir_ = tmpl;
}

ScratchDir::~ScratchDir()
{
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace testkit
