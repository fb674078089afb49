// luxmon-mqtt: publishes the readings on luxmon's or Solvane's console to an
// MQTT broker, with Home Assistant's discovery documents.
#include "console_parser.h"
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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// After the program ended: its output is read until it has been quiet this
// long, and no longer than drain_s in all (a process it left behind may
// write on for ever).
constexpr double drain_quiet_s = 0.2;
constexpr double drain_s = 2.0;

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

// A password file is a regular file of a few bytes: a folder, a FIFO or a
// device is none, and a MQTT password is far shorter than this.
constexpr std::size_t password_file_limit = 4096;

// The password: the first line of the file, without its line end (LF or CR LF).
bool read_password(const std::string &path, std::string &password, std::string &error) {
    const std::string what = "the password file " + path;
    // Not blocking: opening a FIFO would wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + what + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    std::string text;
    if (fstat(fd, &st) != 0) {
        error = "cannot read " + what + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = what + " is not a regular file";
    } else if (static_cast<std::uint64_t>(st.st_size) > password_file_limit) {
        error = what + " is larger than " + std::to_string(password_file_limit) + " bytes";
    } else {
        char buf[password_file_limit + 1];
        std::size_t got = 0;
        ssize_t n = 1;
        while (got < sizeof buf && (n = read(fd, buf + got, sizeof buf - got)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (n < 0)
            error = "cannot read " + what + ": " + std::strerror(errno);
        else if (got > password_file_limit) // it grew after the check
            error = what + " is larger than " + std::to_string(password_file_limit) + " bytes";
        else
            text.assign(buf, got);
    }
    close(fd);
    if (!error.empty()) return false;
    if (const std::size_t end = text.find('\n'); end != std::string::npos) text.resize(end);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // The library takes a C string: a NUL would cut the password unseen.
    if (text.find('\0') != std::string::npos) {
        error = what + " holds a NUL byte in its first line";
        return false;
    }
    password = text;
    return true;
}

// Console text in, readings out to the session: lines, their meaning, the
// cycles, and the counts the farewell line gives.
struct Intake {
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

// Reads what is there now, at most `budget` bytes. False at the end of the source.
bool read_some(int fd, std::size_t budget, Intake &intake, Session &session, bool &error) {
    char buf[4096];
    ssize_t n = read(fd, buf, std::min(budget, sizeof buf));
    if (n > 0) {
        intake.feed(std::string_view(buf, static_cast<std::size_t>(n)), session);
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    error = n < 0;
    return false;
}

// How much may be read while the queue has room for `room` states: never
// more than completes that many readings. (A reading that ends an interval
// early may make two states; the queue keeps them, past its limit.)
std::size_t read_budget(std::size_t room) {
    constexpr std::size_t whole = 4096;
    return room >= whole / reading_bytes_min ? whole : room * reading_bytes_min;
}

// Descriptors 0 to 2 closed at the start would be handed out again by the
// next open: the signal descriptor would pass for standard input, a socket
// for standard error. /dev/null takes each free place first. False when not
// even that is possible; `stdin_closed` tells whether 0 was free.
bool hold_standard_descriptors(bool &stdin_closed) {
    stdin_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 0) stdin_closed = true;
        // The lowest free descriptor is this one: those below are open.
        int null = open("/dev/null", O_RDWR);
        if (null != fd) return false;
    }
    return true;
}

int status_of(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    bool stdin_closed = false;
    if (!hold_standard_descriptors(stdin_closed)) return 1;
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
    if (options.source == SourceKind::standard_input && stdin_closed) {
        say("--stdin: standard input is closed");
        return 2;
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
    if (sigfd < 0) {
        say("signalfd: %s", std::strerror(errno));
        return 1;
    }

    Session session(options, password);
    if (int status = session.start(error); status != 0) {
        say("%s", error.c_str());
        return status;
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
        return source.failure_status;
    }

    Intake intake;
    intake.states = IntervalAggregator(options.interval_s * 1000,
                                       static_cast<unsigned>(options.change_percent));
    bool child_running = source.child > 0;
    int child_status = 0;
    bool stopping = false;      // a stop signal came
    bool awaiting_exit = false; // the program's output ended first
    double farewell_deadline = 0;
    bool source_open = true;
    // After the program ended, something it left behind may still hold its
    // output: what comes is read until the output is quiet or this passes.
    double drain_deadline = 0;
    double drain_last = 0; // when its output was last read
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
        // A source faster than the broker waits while the queue is full.
        const std::size_t room = source_open ? session.room() : 0;
        pollfd fds[4] = {{room > 0 ? source.fd : -1, POLLIN, 0},
                         {sigfd, POLLIN, 0},
                         {session.failure_fd(), POLLIN, 0},
                         {session.room_fd(), POLLIN, 0}};
        // Nothing to wait for but events: no timeout, no waking for nothing.
        int timeout_ms = -1;
        auto until = [&](double deadline, double at_most_s) {
            double left = std::min(deadline - monotonic_s(), at_most_s);
            int ms = left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
            timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
        };
        if ((stopping || awaiting_exit) && child_running) {
            if (farewell_deadline - monotonic_s() <= 0) {
                kill(source.child, SIGKILL);
                reap(0);
                break;
            }
            until(farewell_deadline, farewell_s);
        }
        const bool draining = source.child > 0 && !child_running && source_open;
        if (draining)
            until(room > 0 ? std::min(drain_deadline, drain_last + drain_quiet_s) : drain_deadline,
                  drain_s);
        if (auto end = intake.states.deadline())
            until(monotonic_s() + static_cast<double>(*end - monotonic_ms()) / 1000, 3600);
        int n = poll(fds, 4, timeout_ms);
        if (n < 0 && errno != EINTR) break;
        if (auto s = intake.states.due(monotonic_ms())) session.add(*s);
        if (fds[3].revents) {
            std::uint64_t count;
            ssize_t r = read(session.room_fd(), &count, sizeof count);
            (void)r;
        }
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
        if (source_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            bool read_error = false;
            drain_last = monotonic_s();
            if (!read_some(source.fd, read_budget(room), intake, session, read_error)) {
                source_open = false;
                intake.splitter.finish();
                if (options.source == SourceKind::serial) {
                    say("%s: the serial line %s",
                                 options.serial_device.c_str(),
                                 read_error ? std::strerror(errno) : "closed");
                    exit_status = 1;
                }
            }
        }
        if (!source_open && child_running && !stopping && !awaiting_exit) {
            // The program closed its output: it is ending. Its SIGCHLD ends
            // the wait; one that goes on without output is killed after the
            // same grace as at a stop.
            awaiting_exit = true;
            farewell_deadline = monotonic_s() + farewell_s;
        }
        if (!child_running && source.child > 0 && !source_open) break;
        if (source.child == 0 && (!source_open || stopping)) break;
        if (source.child > 0 && !child_running && source_open) {
            const double now = monotonic_s();
            if (drain_deadline == 0) {
                drain_deadline = now + drain_s;
                drain_last = now;
            }
            // Quiet (or past its bound) after the program ended: that was all.
            if (now >= drain_deadline || (room > 0 && now - drain_last >= drain_quiet_s)) break;
        }
    }
    if (child_running) {
        kill(source.child, SIGKILL);
        reap(0);
    }
    // The interval under way when the console ended is sent as it stands.
    if (auto s = intake.states.finish()) session.add(*s);
    // After a refusal the one line that says why is all there is to say.
    if (!session.failed()) intake.report();
    session.stop(3.0);
    // Readings the broker threw away are a run that did not do its job.
    if (session.failed() || session.refused() != 0) return 1;
    if (source.child > 0 && !stopping) return child_status;
    return exit_status;
}
