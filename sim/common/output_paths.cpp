#include "output_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim_output {

namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Purely textual: "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
std::string dir_of(const std::string &p)
{
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string real(const std::string &p)
{
    char buf[PATH_MAX];
    // realpath fails on a path that does not exist; the empty string stands for that.
    return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// Where a file that does not exist yet would be created: open(O_CREAT)
// follows a dangling link to its target.
std::string resolve_missing(std::string p)
{
    // The bound ends the walk when links form a loop.
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        char target[PATH_MAX];
        // readlink does not terminate its result, so one byte is kept back for the NUL.
        const ssize_t n = readlink(p.c_str(), target, sizeof target - 1);
        if (n <= 0)
            break;
        target[n] = '\0';
        // A relative target counts from the folder of the link: out/log pointing to ../x becomes
        // out/../x, and real() removes the dots below.
        p = target[0] == '/' ? std::string(target) : dir_of(p) + "/" + target;
    }
    const std::string dir = real(dir_of(p));
    if (dir.empty())
        return {}; // the folder is missing: nothing can be created there
    const size_t slash = p.rfind('/');
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    // The root is replaced by an empty string so that the result is "/name" and not "//name".
    return (dir == "/" ? "" : dir) + "/" + name;
}

struct Identity {
    bool exists = false;
    bool regular = false; // exists as a regular file
    struct stat st {};
    std::string resolved; // empty: unknown
};

Identity identify(const std::string &path)
{
    Identity id;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.regular = S_ISREG(st.st_mode);
        id.st = st;
        id.resolved = real(path);
    } else {
        id.resolved = resolve_missing(path);
    }
    return id;
}

bool same(const Identity &a, const Identity &b)
{
    if (a.exists && b.exists)
        return same_file(a.st, b.st);
    return !a.resolved.empty() && a.resolved == b.resolved;
}

// The file a write-only descriptor holds, opened again for reading through
// the descriptor itself (its name may by now be another file's).
bool opened_holds_elf(int fd)
{
    return is_elf("/proc/self/fd/" + std::to_string(fd));
}

// What open(2)'s ENXIO meant: it says so for a FIFO without a reader and
// for a socket alike.
std::string no_such_address(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return strerror(ENXIO);
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO with no reader";
    return strerror(ENXIO);
}

std::string named(const File &f) { return f.what + " " + f.path; }

} // namespace

bool is_elf(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    char magic[4] = {};
    const bool elf = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && pread(fd, magic, 4, 0) == 4 &&
                     memcmp(magic, "\x7f" "ELF", 4) == 0;
    close(fd);
    return elf;
}

bool check_distinct(const std::vector<File> &inputs, const std::vector<File> &outputs, std::string *error)
{
    std::vector<Identity> in, out;
    for (const File &f : inputs)
        in.push_back(identify(f.path));
    for (const File &f : outputs)
        out.push_back(identify(f.path));
    for (size_t o = 0; o < outputs.size(); ++o) {
        // Writing to a device or a FIFO destroys no file: Outputs::open
        // decides about those.
        if (out[o].exists && !out[o].regular)
            continue;
        for (size_t i = 0; i < inputs.size(); ++i)
            if (in[i].exists && same(out[o], in[i])) {
                *error = named(outputs[o]) + " and " + named(inputs[i]) + " are the same file";
                return false;
            }
        // Looking only at earlier outputs tests each pair once. Devices are passed over, so two
        // outputs may both go to /dev/null.
        for (size_t k = 0; k < o; ++k)
            if ((!out[k].exists || out[k].regular) && same(out[o], out[k])) {
                *error = named(outputs[k]) + " and " + named(outputs[o]) + " are the same file";
                return false;
            }
        if (out[o].exists && is_elf(outputs[o].path)) {
            *error = named(outputs[o]) + " is an ELF file: not overwritten";
            return false;
        }
    }
    return true;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int Outputs::open(const File &output, std::string *why, bool *clash)
{
    *clash = false;
    // No O_TRUNC: nothing changes before the checks below.
    const int fd = ::open(output.path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        *why = errno == ENXIO ? no_such_address(output.path) : strerror(errno);
        return -1;
    }
    struct stat st;
    std::string refused;
    if (fstat(fd, &st) != 0)
        refused = strerror(errno);
    else if (S_ISBLK(st.st_mode))
        refused = "a block device";
    else if (S_ISSOCK(st.st_mode))
        refused = "a socket";
    else if (S_ISREG(st.st_mode)) {
        for (const File &in : inputs_) {
            struct stat now;
            if (refused.empty() && stat(in.path.c_str(), &now) == 0 && same_file(st, now))
                refused = named(output) + " and " + named(in) + " are the same file";
        }
        for (const auto &[earlier, was] : opened_)
            if (refused.empty() && same_file(st, was))
                refused = named(earlier) + " and " + named(output) + " are the same file";
        if (refused.empty() && opened_holds_elf(fd))
            refused = named(output) + " is an ELF file: not overwritten";
        *clash = !refused.empty();
        if (refused.empty() && ftruncate(fd, 0) != 0)
            refused = strerror(errno);
    }
    // Writes block from here on, as a reader that is slow asks.
    const int flags = refused.empty() ? fcntl(fd, F_GETFL) : 0;
    if (refused.empty() && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
        refused = strerror(errno);
    if (!refused.empty()) {
        *why = refused;
        close(fd);
        return -1;
    }
    opened_.push_back({output, st});
    return fd;
}

} // namespace sim_output
