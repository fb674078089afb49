/*
 * Makes sure that the bench library can go under a program, and builds the command that puts it
 * there. check_files() comes first, as it fills in the id that launch() passes on in the
 * environment. launch() describes either a real start or one where the loader only lists
 * libraries, and dry_run() must get the second kind, or it would run the program itself. Failures
 * come back as a code with *error set.
 */
#include "preload.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

extern char **environ;

namespace luxbench_preload {

namespace {

struct ElfFacts {
    unsigned char elf_class = 0, data = 0;
    uint16_t machine = 0, type = 0;
    bool interp = false; // has a program interpreter: dynamically linked
};

// Reads what the checks need; false with *why set when it is no ELF file.
bool read_elf(int fd, ElfFacts *e, std::string *why)
{
    // Sized for the larger 64-bit header and zeroed, since a 32-bit file may be shorter than that.
    // The length is checked again once the class is known.
    Elf64_Ehdr h{};
    ssize_t n = pread(fd, &h, sizeof h, 0);
    if (n < 0) {
        *why = strerror(errno);
        return false;
    }
    if (size_t(n) < EI_NIDENT || memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) {
        *why = "not an ELF file";
        return false;
    }
    e->elf_class = h.e_ident[EI_CLASS];
    e->data = h.e_ident[EI_DATA];
    const bool wide = e->elf_class == ELFCLASS64;
    if ((!wide && e->elf_class != ELFCLASS32) || size_t(n) < (wide ? sizeof h : sizeof(Elf32_Ehdr))) {
        *why = "a damaged ELF header";
        return false;
    }
    // The fields are used as they lie in the file, without swapping bytes, so a file of the other
    // order has to be turned away before they are read.
    const unsigned char native =
        __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? ELFDATA2MSB : ELFDATA2LSB;
    if (e->data != native) {
        *why = "an ELF file of the other byte order";
        return false;
    }
    uint64_t phoff;
    uint16_t phnum, phentsize;
    if (wide) {
        e->machine = h.e_machine, e->type = h.e_type;
        phoff = h.e_phoff, phnum = h.e_phnum, phentsize = h.e_phentsize;
    } else {
        // The two header layouts differ in the width of their offsets, so a 32-bit file's bytes
        // are copied into the matching struct before the later fields are read.
        Elf32_Ehdr h32;
        memcpy(&h32, &h, sizeof h32);
        e->machine = h32.e_machine, e->type = h32.e_type;
        phoff = h32.e_phoff, phnum = h32.e_phnum, phentsize = h32.e_phentsize;
    }
    // The type is the first word of a program header in both classes, so four bytes are enough.
    // With phoff 64 and entries of 56 bytes, entry 2 is read at 64 + 2 * 56 = 176.
    for (uint16_t i = 0; i < phnum && phentsize >= sizeof(uint32_t); i++) {
        uint32_t type = 0;
        if (pread(fd, &type, sizeof type, off_t(phoff + uint64_t(i) * phentsize)) != sizeof type)
            break;
        if (type == PT_INTERP)
            e->interp = true;
    }
    return true;
}

// A sanitized program insists that its runtime be the first library; this
// runner is built like the bench library, so its own runtime is the one.
int find_runtime(dl_phdr_info *info, size_t, void *data)
{
    const char *name = info->dlpi_name;
    if (name && strstr(name, "/libasan.so"))
        *static_cast<std::string *>(data) = name;
    // Zero tells dl_iterate_phdr to go on, so the last match would be kept.
    return 0;
}

std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    // "/opt/x.so" gives "/opt", "/x.so" gives "/" and "x.so" gives ".".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path)
{
    // Without a slash npos + 1 wraps to 0, which gives the whole path.
    return path.substr(path.rfind('/') + 1);
}

int refuse(std::string *error, const std::string &what)
{
    *error = what;
    return REFUSED;
}

} // namespace

int check_files(Preload *p, const std::string &program_file, std::string *error)
{
    const std::string &lib = p->library;
    // launch() puts this folder into LD_LIBRARY_PATH, where either character would split it into
    // two entries.
    if (folder_of(lib).find_first_of(":;") != std::string::npos)
        return refuse(error, "the bench library's folder " + folder_of(lib) +
                                 " holds ':' or ';', which LD_LIBRARY_PATH cannot carry");
    int fd = open(lib.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return refuse(error, "cannot read the bench library " + lib + ": " + strerror(errno));
    ElfFacts l;
    std::string why;
    struct stat st {};
    bool ok = read_elf(fd, &l, &why) && fstat(fd, &st) == 0;
    close(fd);
    if (!ok)
        return refuse(error, "the bench library " + lib + " is unusable: " + why);
    if (l.type != ET_DYN)
        return refuse(error, "the bench library " + lib + " is no shared object");
    // Device and inode together name the file itself, whatever path leads to it.
    p->id = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);

    // A script runs its interpreter, which then takes the library: that is
    // the file to check, so that the dry run lists and runs nothing.
    std::string file = program_file;
    // Follows scripts at depths 0 to 3 and refuses one at depth 4, so scripts that name each other
    // cannot loop for ever.
    for (int depth = 0;; depth++) {
        fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || access(file.c_str(), X_OK) != 0) {
            *error = "cannot run " + file + ": " + strerror(errno);
            // Closed after the message is built, because close() may change errno.
            if (fd >= 0)
                close(fd);
            return CANNOT_RUN;
        }
        char head[256] = {};
        ssize_t n = pread(fd, head, sizeof head - 1, 0);
        // Leaves the loop with fd still open, for read_elf() below. A failed or very short read
        // comes here too and is reported there.
        if (n < 2 || head[0] != '#' || head[1] != '!')
            break;
        close(fd);
        std::string line(head + 2, size_t(n) - 2);
        size_t from = line.find_first_not_of(" \t");
        // "#! /bin/sh -e" leaves " /bin/sh -e" in line, so from is 1, to is 8 and file becomes
        // "/bin/sh". A name with no blank or newline after it may have been cut off by the buffer
        // and is refused.
        size_t to = line.find_first_of(" \t\n", from);
        if (from == std::string::npos || to == std::string::npos || depth == 4)
            return refuse(error, file + " names no interpreter the bench can check");
        file = line.substr(from, to - from);
    }
    ElfFacts e;
    ok = read_elf(fd, &e, &why);
    close(fd);
    if (!ok)
        return refuse(error, file + " is " + why + ": the bench library goes only under a "
                                                 "dynamically linked ELF program");
    if (!e.interp)
        return refuse(error, file + " is statically linked: it would ignore the bench library");
    // Both are compared because one machine number can serve two word sizes, as x86-64 and x32 do.
    if (e.elf_class != l.elf_class || e.machine != l.machine)
        return refuse(error, file + " is built for another machine or word size than the "
                                    "bench library " + lib);
    return 0;
}

Launch launch(const Preload &p, const std::vector<std::string> &program,
              const std::string &program_file, bool dry_run)
{
    std::string preload;
    dl_iterate_phdr(find_runtime, &preload);
    if (!preload.empty())
        preload += ':';
    // The bare name makes the loader search for the library, and its folder comes first in the
    // search path. The sanitizer's runtime stays ahead of it and inherited preloads follow.
    preload += name_of(p.library);
    std::string search = folder_of(p.library);
    Launch l;
    l.program = program.front();
    for (char **e = environ; *e; e++) {
        std::string v = *e;
        if (v.rfind("LD_PRELOAD=", 0) == 0) {
            // 11 is the length of "LD_PRELOAD=", as 16 is that of "LD_LIBRARY_PATH=" below. An
            // empty value is skipped, since an empty search entry would mean the current folder.
            if (v.size() > 11)
                preload += ":" + v.substr(11);
        } else if (v.rfind("LD_LIBRARY_PATH=", 0) == 0) {
            if (v.size() > 16)
                search += ":" + v.substr(16);
        } else if (v.rfind("LD_TRACE_LOADED_OBJECTS=", 0) != 0 &&
                   v.rfind("LUXBENCH_KERNEL_ID=", 0) != 0) {
            // An inherited LD_TRACE_LOADED_OBJECTS would turn a real run into a listing, and an
            // old id would stand beside the new one, so neither is passed on.
            l.env.push_back(v);
        }
    }
    l.env.push_back("LUXBENCH_KERNEL_ID=" + p.id);
    std::vector<std::string> loader = {"LD_PRELOAD=" + preload, "LD_LIBRARY_PATH=" + search};
    if (dry_run)
        loader.push_back("LD_TRACE_LOADED_OBJECTS=1");
    if (p.emulator.empty()) {
        l.file = program_file;
        l.env.insert(l.env.end(), loader.begin(), loader.end());
    } else {
        // A cross build: the program is a target binary, run here under the
        // emulator (no binfmt_misc needed), and so is this runner. The
        // loader's variables go into the emulated process only, through
        // the emulator's -E: left in the environment, the build machine's
        // loader would try to preload the library into the emulator itself.
        l.file = p.emulator.front();
        l.argv = p.emulator;
        for (const std::string &v : loader) {
            l.argv.push_back("-E");
            l.argv.push_back(v);
        }
        l.argv.push_back(program_file);
        // The program's own first word is left out here, as program_file has taken its place.
        l.argv.insert(l.argv.end(), program.begin() + 1, program.end());
        return l;
    }
    l.argv.insert(l.argv.end(), program.begin(), program.end());
    return l;
}

int dry_run(const Preload &p, const Launch &l, std::string *error)
{
    int out[2];
    // Close-on-exec keeps the pipe's own ends out of the new program; the copies made by dup2 do
    // not carry the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0)
        return refuse(error, std::string("cannot check the preload: ") + strerror(errno));
    // Built before the fork, so that the child need not allocate. The pointers lead into l, which
    // must stay unchanged until execve.
    std::vector<char *> argv, envp;
    for (const std::string &a : l.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : l.env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    // fork, not posix_spawn: an emulated runner (qemu-user) forks reliably.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        // If this fails the listing stays empty, and the library counts as not listed.
        execve(l.file.c_str(), argv.data(), envp.data());
        _exit(CANNOT_RUN);
    }
    // While the parent held this end too, its read below would never see the end of the output.
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return refuse(error, std::string("cannot check the preload: ") + strerror(errno));
    }
    std::string listing;
    char buf[4096];
    // Reads to the end before waiting: a child blocked on a full pipe would never exit.
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        listing.append(buf, size_t(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The loader prints "name => path (address)", so p.library must be spelled as the loader
    // prints it.
    const bool listed = listing.find("=> " + p.library + " (") != std::string::npos;
    // A library of the bench's that is missing stops the loader for good;
    // still, the run would only end in the loader's own error.
    const char *trouble = listed ? "not found" : "cannot be preloaded";
    if (listed && listing.find(trouble) == std::string::npos)
        return 0;
    std::string said;
    if (size_t at = listing.find(trouble); at != std::string::npos) {
        // Cuts out the whole line around the trouble, without its indent: "\tlibx.so => not found"
        // gives ": libx.so => not found". The first line has no newline before it and starts at 0.
        size_t from = listing.rfind('\n', at), to = listing.find('\n', at);
        from = listing.find_first_not_of(" \t", from == std::string::npos ? 0 : from + 1);
        said = ": " + listing.substr(from, to == std::string::npos ? std::string::npos : to - from);
    }
    return refuse(error, "the loader cannot put the bench library under " + l.program + said);
}

} // namespace luxbench_preload
