// Runs a program, or a piece of a test, in a child process and collects what
// it left: standard output and error, how it ended. The one child-process
// runner of the tests.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testkit {

// What the child's standard output is.
enum class Sink {
    pipe,
    file,
    terminal, // a pseudo-terminal in raw mode: the bytes as written, no CR added
};

struct Ended {
    std::string out, err;
    bool exited = false; // a normal exit; status holds the code
    int status = -1;
    int signal = 0;      // the signal that ended it otherwise
    bool timed_out = false; // killed at the time limit

    // The exit code, or 128 + the signal, as a shell shows it.
    int shell_status() const { return exited ? status : 128 + signal; }
};

struct Command {
    std::vector<std::string> argv;
    Sink sink = Sink::pipe;
    double timeout_s = 30;
    // Close every descriptor above the standard streams before the exec, so
    // nothing inherited shows in what the program has open.
    bool only_std_streams = false;
};

// The child starts with standard input on /dev/null and SIGINT at its
// default, unblocked, as from an interactive shell. Throws
// std::runtime_error when the child cannot be set up.
Ended run(const Command &command);

// Runs `body` in a forked child, which exits 0 when the body returns.
// Standard output and error are files.
Ended run_function(const std::function<void()> &body, double timeout_s = 30);

// A private temporary folder, removed with everything in it when the object goes.
class ScratchDir {
public:
    explicit ScratchDir(const std::string &tag);
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::filesystem::path &path() const { return dir_; }
    std::string operator/(const std::string &name) const { return dir_ / name; }

private:
    std::filesystem::path dir_;
};

// A file's bytes; empty if it cannot be read.
std::string slurp(const std::string &path);

} // namespace testkit
