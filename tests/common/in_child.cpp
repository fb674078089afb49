/*
 * Runs a test body in a forked child and returns its output, its status and the log lines recorded
 * there. The child leaves its log in a scratch file from an exit handler, and the parent reads
 * that file once the child has ended.
 */
#include "in_child.h"

#include "kernel_api.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

namespace testkit {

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

Child in_child(const std::function<void()> &body, Log (*at_exit)())
{
    testkit::ScratchDir scratch("in-child");
    const std::string log_path = scratch / "log";
    const testkit::Ended e = testkit::run_function([&] {
        log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        extra_lines = at_exit;
        // Registered before the body runs, so the log is written even if the body calls exit
        // itself.
        atexit(write_log);
        body();
    });
    Child c;
    c.out = e.out;
    c.err = e.err;
    c.status = e.shell_status();
    std::istringstream lines(testkit::slurp(log_path));
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("EXIT ", 0) != 0)
            c.log.push_back(l);
    return c;
}

} // namespace testkit
