/*
 * Guards the files a run writes: it refuses outputs that would overwrite an input, another output
 * or an ELF file, then opens each one with care for what the path really is. check_distinct
 * compares paths by identity, not by spelling, and changes nothing on disk. open_output creates or
 * empties the file, so check_distinct has to come before it. Both report failure through a message
 * string that is written only when they refuse.
 */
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
    dev_t dev = 0;
    ino_t ino = 0;
    std::string resolved; // empty: unknown
};

Identity identify(const std::string &path)
{
    Identity id;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.regular = S_ISREG(st.st_mode);
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.resolved = real(path);
    } else {
        id.resolved = resolve_missing(path);
    }
    return id;
}

bool same(const Identity &a, const Identity &b)
{
    // Device and inode also match hard links, which have different resolved paths.
    if (a.exists && b.exists)
        return a.dev == b.dev && a.ino == b.ino;
    // Two unknown paths are both empty and must not count as equal.
    return !a.resolved.empty() && a.resolved == b.resolved;
}

bool is_elf(const std::string &path)
{
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    char magic[4] = {};
    // The type is checked before the read, so only a regular file is read. The literal is split
    // because E is a hex digit and would join the \x7f escape.
    const bool elf = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read(fd, magic, 4) == 4 &&
                     memcmp(magic, "\x7f" "ELF", 4) == 0;
    close(fd);
    return elf;
}

std::string named(const File &f) { return f.what + " " + f.path; }

} // namespace

bool check_distinct(const std::vector<File> &inputs, const std::vector<File> &outputs, std::string *error)
{
    std::vector<Identity> in, out;
    for (const File &f : inputs)
        in.push_back(identify(f.path));
    for (const File &f : outputs)
        out.push_back(identify(f.path));
    for (size_t o = 0; o < outputs.size(); ++o) {
        // Writing to a device or a FIFO destroys no file: open_output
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

int open_output(const std::string &path, Pipes pipes, std::string *why)
{
    // O_TRUNC is left out so that nothing is emptied before the type is known. With O_NONBLOCK a
    // FIFO without a reader fails with ENXIO instead of hanging. On success the caller owns the
    // descriptor.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        *why = errno == ENXIO ? "a FIFO with no reader" : strerror(errno);
        return -1;
    }
    struct stat st;
    const char *refused = nullptr;
    if (fstat(fd, &st) != 0)
        refused = strerror(errno);
    else if (S_ISBLK(st.st_mode))
        refused = "a block device";
    else if (S_ISSOCK(st.st_mode))
        refused = "a socket";
    else if (S_ISFIFO(st.st_mode) && pipes == Pipes::Refused)
        refused = "a FIFO or pipe (it is opened again after this check, and a reader would see its end)";
    else if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)
        refused = strerror(errno);
    // Writes block from here on, as a reader that is slow asks.
    const int flags = refused ? 0 : fcntl(fd, F_GETFL);
    // The flag served only the open; left on, a full pipe would make writes fail with EAGAIN.
    if (!refused && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
        refused = strerror(errno);
    // The reason is copied before close(), as strerror's text may not outlive later calls.
    if (refused) {
        *why = refused;
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace sim_output
