/*
 * Runs luxmon under the bench runner in a forked child and gathers its output, exit state and bus
 * trace into one Outcome. Standard error and the trace go to scratch files read once the child has
 * ended; standard output is drained from a pipe or pseudo-terminal while it runs, or read from a
 * file afterwards. The scratch files share one directory per process, made on first use and
 * removed at exit.
 */
#include "run.h"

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

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace {

std::filesystem::path scratch_dir()
{
    // The lambda runs once, on the first call; if it throws, the static stays uninitialised and
    // the next call tries again.
    static std::filesystem::path dir = [] {
        char tmpl[] = "/tmp/luxmon-e2e-XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp");
        std::filesystem::path d = tmpl;
        static struct Cleanup {
            std::filesystem::path d;
            // The error_code overload keeps a failed removal from throwing out of a destructor.
            ~Cleanup() { std::error_code ec; std::filesystem::remove_all(d, ec); }
        } cleanup{d};
        return d;
    }();
    return dir;
}

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

double now_s()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

} // namespace

std::string scratch_file(const std::string &name, const std::string &text)
{
    // The serial keeps two files of the same name apart, as in "812-0-trace" and "812-3-trace".
    static int serial = 0;
    std::filesystem::path p = scratch_dir() / (std::to_string(getpid()) + "-" +
                                               std::to_string(serial++) + "-" + name);
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// "a\r\nb" and "a\r\nb\r\n" both give a and b: an unfinished last line is kept, but a final "\r\n"
// adds no empty one. A lone "\n" stays inside its line.
std::vector<std::string> lines_of(const std::string &out)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = out.find("\r\n", start);
        if (end == std::string::npos) {
            if (start < out.size())
                lines.push_back(out.substr(start));
            return lines;
        }
        lines.push_back(out.substr(start, end - start));
        start = end + 2;
    }
}

Outcome run_luxmon(const Options &o)
{
    // These must exist before the fork, as the child opens its output files without O_CREAT.
    std::string trace_path = scratch_file("trace", "");
    std::string err_path = scratch_file("stderr", "");
    std::string out_path = scratch_file("stdout", "");

    std::vector<std::string> args = {LUXBENCH_RUNNER, "--trace", trace_path};
    args.insert(args.end(), o.bench.begin(), o.bench.end());
    args.push_back("--");
    args.push_back(o.binary);
    // The pointers lead into the strings of args, which must stay unchanged until execv.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int reader = -1, writer = -1;
    if (o.sink == Sink::pipe) {
        int p[2];
        // Close-on-exec drops the original descriptors at execv; the copies dup2 makes on 0 to 2
        // lack the flag and survive.
        if (pipe2(p, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        reader = p[0], writer = p[1];
    } else if (o.sink == Sink::terminal) {
        // Raw mode: the bytes arrive as the program wrote them, without the
        // line discipline's CR insertion.
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&reader, &writer, nullptr, &raw, nullptr) != 0)
            throw std::runtime_error("openpty");
        fcntl(reader, F_SETFD, FD_CLOEXEC);
        fcntl(writer, F_SETFD, FD_CLOEXEC);
    }

    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        int out = o.sink == Sink::file ? open(out_path.c_str(), O_WRONLY | O_TRUNC) : writer;
        int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0)
            _exit(126);
        // Only a session leader can take a controlling terminal, so setsid comes first.
        if (o.sink == Sink::terminal)
            setsid(), ioctl(out, TIOCSCTTY, 0);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The run starts with SIGINT at its default, unblocked, as from a shell.
        sigset_t none;
        // A blocked or ignored signal would stay so across execv.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGINT, SIG_DFL);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held a write end, the reader would never see the end of the data.
    if (writer >= 0)
        close(writer);

    Outcome r;
    double deadline = now_s() + o.timeout_s;
    int wstatus = 0;
    bool reaped = false;
    // Both conditions are needed to finish: output can still be buffered after the child is
    // reaped, and the child can outlive its output.
    for (;;) {
        if (reader >= 0) {
            pollfd p{reader, POLLIN, 0};
            int left_ms = int((deadline - now_s()) * 1000);
            // The 100 ms cap lets a silent child's exit be noticed; with 40 ms left it waits only
            // 40.
            int n = poll(&p, 1, left_ms > 0 ? std::min(left_ms, 100) : 0);
            if (n > 0) {
                char buf[4096];
                ssize_t got = read(reader, buf, sizeof buf);
                if (got > 0) {
                    r.out.append(buf, size_t(got));
                    continue;
                }
                // End of data (a terminal reports EIO once the last writer is gone).
                close(reader);
                reader = -1;
            }
        } else if (!reaped) {
            // With nothing to poll, this pause keeps the wait for the child from spinning.
            usleep(5000);
        }
        if (!reaped) {
            pid_t w = waitpid(pid, &wstatus, WNOHANG);
            if (w == pid)
                reaped = true;
        }
        if (reaped && reader < 0)
            break;
        if (now_s() > deadline) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends and fills wstatus for the
            // decoding below.
            if (!reaped)
                waitpid(pid, &wstatus, 0);
            reaped = true;
            if (reader >= 0)
                close(reader), reader = -1;
            break;
        }
    }
    if (WIFEXITED(wstatus))
        r.exited = true, r.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    if (o.sink == Sink::file)
        r.out = slurp(out_path);
    r.err = slurp(err_path);

    std::istringstream trace(slurp(trace_path));
    std::string line;
    while (std::getline(trace, line)) {
        // "[1.5] C d2" gives 1.5 and "C d2". Lines without this prefix are skipped whole, so both
        // vectors keep matching indices.
        auto close_bracket = line.find("] ");
        if (line.empty() || line[0] != '[' || close_bracket == std::string::npos)
            continue;
        r.trace_s.push_back(std::stod(line.substr(1, close_bracket - 1)));
        r.trace.push_back(line.substr(close_bracket + 2));
    }
    return r;
}

} // namespace e2e
