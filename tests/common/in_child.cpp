#include "in_child.h"

#include "kernel_api.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace benchtest {

namespace {
int log_fd = -1;
Log (*extra_lines)() = nullptr;

void write_log()
{
    Log lines = luxbench::take_log();
    if (extra_lines) {
        Log more = extra_lines();
        lines.insert(lines.end(), more.begin(), more.end());
    }
    for (const std::string &l : lines) {
        std::string line = l + "\n";
        (void)!::write(log_fd, line.data(), line.size());
    }
}
} // namespace

std::string slurp(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

Child in_child(const std::function<void()> &body, Log (*at_exit)())
{
    char out_path[] = "/tmp/benchtest-out-XXXXXX";
    char err_path[] = "/tmp/benchtest-err-XXXXXX";
    char log_path[] = "/tmp/benchtest-log-XXXXXX";
    int out = mkstemp(out_path), err = mkstemp(err_path), log = mkstemp(log_path);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        log_fd = log;
        extra_lines = at_exit;
        atexit(write_log);
        body();
        exit(0);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Child c;
    c.out = slurp(out_path);
    c.err = slurp(err_path);
    std::istringstream lines(slurp(log_path));
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("EXIT ", 0) != 0)
            c.log.push_back(l);
    c.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    for (int fd : {out, err, log})
        ::close(fd);
    for (const char *p : {out_path, err_path, log_path})
        unlink(p);
    return c;
}

} // namespace benchtest
