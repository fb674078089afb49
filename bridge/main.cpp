// luxmon-mqtt: publishes the readings on luxmon's or Solvane's console to an
// MQTT broker, with Home Assistant's discovery documents.
#include "console.h"
#include "interval.h"
#include "options.h"
#include "say.h"
#include "session.h"
#include "source.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bridge;

// The systemd credential (LoadCredential=mqtt-password:...) the password
// comes from when no --password-file is given.
constexpr const char *credential_name = "mqtt-password";

// Console lines are short; anything longer is noise and is dropped as it comes.
constexpr std::size_t line_limit = 256;

// How long the program has for its farewell after SIGINT.
constexpr double farewell_s = 5.0;

std::int64_t utc_now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

double monotonic_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t monotonic_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The password: the first line of the file, without its line end.
bool read_password(const std::string &path, std::string &password, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the password file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

struct Console {
    LineSplitter splitter{line_limit};
    CycleAssembler cycles;
    IntervalAggregator states{0, 0};
    std::uint64_t junk = 0;
    std::uint64_t readings = 0;

    void feed(std::string_view data, Session &session) {
        const std::int64_t now = utc_now_ms();
        splitter.feed(data, [&](std::string_view text) {
            Line line = parse_line(text);
            if (line.kind == LineKind::junk) ++junk;
            if (auto r = cycles.take(line, now)) {
                ++readings;
                for (const State &s : states.add(*r, monotonic_ms())) session.add(s);
            }
            if (line.kind == LineKind::chip_id) {
                if (line.value == 0)
                    say("the sensor did not answer (ID = 0x0)");
                session.set_chip(line.value);
            }
        });
    }
    void report() const {
        std::uint64_t skipped = junk + splitter.overlong_lines();
        say("%llu readings; %llu console lines skipped (%llu too long); %llu cycles incomplete",
            static_cast<unsigned long long>(readings), static_cast<unsigned long long>(skipped),
            static_cast<unsigned long long>(splitter.overlong_lines()),
            static_cast<unsigned long long>(cycles.skipped()));
    }
};

// Reads what is there now. False at the end of the console.
bool read_some(int fd, Console &console, Session &session, bool &error) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        console.feed(std::string_view(buf, static_cast<std::size_t>(n)), session);
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    error = n < 0;
    return false;
}

int status_of(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    Options options;
    auto parsed = parse_options(args, host, options);
    if (!parsed.ok) {
        say("%s", parsed.error.c_str());
        return 2;
    }
    if (parsed.help) {
        (void)std::fputs(usage_text, stdout);
        return 0;
    }
    std::string password, error;
    if (!options.password_file.empty()) {
        if (!read_password(options.password_file, password, error)) {
            say("%s", error.c_str());
            return 2;
        }
    } else if (const char *dir = std::getenv("CREDENTIALS_DIRECTORY");
               dir && !options.username.empty()) {
        std::string path = std::string(dir) + "/" + credential_name;
        struct stat st{};
        if (stat(path.c_str(), &st) == 0 && !read_password(path, password, error)) {
            say("%s", error.c_str());
            return 2;
        }
    }
    if (!options.cafile.empty() && access(options.cafile.c_str(), R_OK) != 0) {
        say("cannot read --cafile %s: %s", options.cafile.c_str(),
                     std::strerror(errno));
        return 2;
    }

    // The stop signals and the program's end come through one descriptor;
    // the MQTT thread and the program start with them blocked or reset.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGCHLD);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    (void)signal(SIGPIPE, SIG_IGN);
    int sigfd = signalfd(-1, &signals, SFD_CLOEXEC);

    Session session(options, password);
    if (!session.start(error)) {
        say("%s", error.c_str());
        return 2;
    }

    Source source;
    switch (options.source) {
    case SourceKind::program: source = start_program(options.program, error); break;
    case SourceKind::serial: source = open_serial(options.serial_device, error); break;
    case SourceKind::standard_input: source = open_standard_input(); break;
    case SourceKind::none: break;
    }
    if (source.fd < 0) {
        say("%s", error.c_str());
        int st = 0;
        if (source.child > 0) waitpid(source.child, &st, 0);
        session.stop(0);
        return options.source == SourceKind::program ? 127 : 1;
    }

    Console console;
    console.states = IntervalAggregator(options.interval_s * 1000,
                                        static_cast<unsigned>(options.change_percent));
    bool child_running = source.child > 0;
    int child_status = 0;
    bool stopping = false;      // a stop signal came
    bool awaiting_exit = false; // the program's output ended first
    double farewell_deadline = 0;
    bool console_open = true;
    int exit_status = 0;

    auto reap = [&](int flags) {
        if (!child_running) return;
        int st = 0;
        if (waitpid(source.child, &st, flags) == source.child) {
            child_running = false;
            child_status = status_of(st);
        }
    };

    while (true) {
        pollfd fds[3] = {{console_open ? source.fd : -1, POLLIN, 0},
                         {sigfd, POLLIN, 0},
                         {session.failure_fd(), POLLIN, 0}};
        int timeout_ms = 1000;
        if ((stopping || awaiting_exit) && child_running) {
            double left = farewell_deadline - monotonic_s();
            if (left <= 0) {
                kill(source.child, SIGKILL);
                reap(0);
                break;
            }
            timeout_ms = static_cast<int>(left * 1000) + 1;
        }
        if (auto end = console.states.deadline()) {
            std::int64_t left = std::max<std::int64_t>(0, *end - monotonic_ms());
            timeout_ms = static_cast<int>(std::min<std::int64_t>(timeout_ms, left));
        }
        int n = poll(fds, 3, timeout_ms);
        if (n < 0 && errno != EINTR) break;
        if (auto s = console.states.due(monotonic_ms())) session.add(*s);
        if (fds[2].revents) {
            // Refused or untrusted: stop the program as on a stop signal.
            if (!stopping) {
                stopping = true;
                exit_status = 1;
                if (child_running) {
                    kill(source.child, SIGINT);
                    farewell_deadline = monotonic_s() + farewell_s;
                }
            }
            if (!child_running) break;
        }
        if (fds[1].revents) {
            signalfd_siginfo si{};
            while (read(sigfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
                if (si.ssi_signo == SIGCHLD) {
                    reap(WNOHANG);
                } else if (!stopping) {
                    stopping = true;
                    if (child_running) {
                        kill(source.child, SIGINT);
                        farewell_deadline = monotonic_s() + farewell_s;
                    }
                }
                pollfd again{sigfd, POLLIN, 0};
                if (poll(&again, 1, 0) <= 0) break;
            }
        }
        if (console_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            bool read_error = false;
            if (!read_some(source.fd, console, session, read_error)) {
                console_open = false;
                console.splitter.finish();
                if (options.source == SourceKind::serial) {
                    say("%s: the serial line %s",
                                 options.serial_device.c_str(),
                                 read_error ? std::strerror(errno) : "closed");
                    exit_status = 1;
                }
            }
        }
        if (!console_open && child_running && !stopping && !awaiting_exit) {
            // The program closed its output: it is ending. Its SIGCHLD ends
            // the wait; one that goes on without output is killed after the
            // same grace as at a stop.
            awaiting_exit = true;
            farewell_deadline = monotonic_s() + farewell_s;
        }
        if (!child_running && source.child > 0 && !console_open) break;
        if (source.child == 0 && (!console_open || stopping)) break;
        if (source.child > 0 && !child_running && console_open) {
            // The program is gone but something else still holds its output
            // (a process of its own): take what is there, briefly.
            pollfd last{source.fd, POLLIN, 0};
            while (poll(&last, 1, 200) > 0 && (last.revents & POLLIN)) {
                bool e = false;
                if (!read_some(source.fd, console, session, e)) break;
            }
            break;
        }
    }
    if (child_running) {
        kill(source.child, SIGKILL);
        reap(0);
    }
    // The interval under way when the console ended is sent as it stands.
    if (auto s = console.states.finish()) session.add(*s);
    // After a refusal the one line that says why is all there is to say.
    if (!session.failed()) console.report();
    session.stop(3.0);
    // Readings the broker threw away are a run that did not do its job.
    if (session.failed() || session.refused() != 0) return 1;
    if (source.child > 0 && !stopping) return child_status;
    return exit_status;
}
