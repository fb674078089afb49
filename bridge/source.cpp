#include "source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace bridge {

namespace {

void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

Source start_program(const std::vector<std::string> &argv, std::string &error) {
    Source s;
    int out[2];
    // The exec's failure comes back on this pipe; it closes on a good exec.
    int report[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return s;
    }
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return s;
    }
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        for (int fd : {out[0], out[1], report[0], report[1]}) close(fd);
        return s;
    }
    if (pid == 0) {
        // The program must not outlive the bridge. If the bridge died before
        // this took effect, the parent is already someone else.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        // luxmon stops on SIGINT: it must start with the default action and
        // unblocked, whatever the bridge had.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        (void)signal(SIGINT, SIG_DFL);
        (void)signal(SIGTERM, SIG_DFL);
        (void)signal(SIGPIPE, SIG_DFL);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        dup2(out[1], 1);
        execvp(args[0], args.data());
        int e = errno;
        ssize_t w = write(report[1], &e, sizeof e);
        (void)w;
        _exit(127);
    }
    close(out[1]);
    close(report[1]);
    int e = 0;
    ssize_t n;
    do n = read(report[0], &e, sizeof e);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof e)) {
        error = "cannot start " + argv[0] + ": " + std::strerror(e);
        // As a shell says it: not found, or found and not runnable.
        s.failure_status = e == ENOENT || e == ENOTDIR ? 127 : 126;
        close(out[0]);
        s.child = pid; // reaped by the caller
        return s;
    }
    set_nonblocking(out[0]);
    s.fd = out[0];
    s.child = pid;
    return s;
}

Source open_serial(const std::string &device, std::string &error) {
    Source s;
    int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = device + ": " + std::strerror(errno);
        return s;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        error = device + ": not a serial line: " + std::strerror(errno);
        close(fd);
        return s;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = device + ": cannot set 115200 8N1: " + std::strerror(errno);
        close(fd);
        return s;
    }
    s.fd = fd;
    return s;
}

Source open_standard_input() {
    Source s;
    // Left blocking: the descriptor may be shared with others. The bridge
    // reads it only when poll says there is something.
    s.fd = 0;
    return s;
}

} // namespace bridge
