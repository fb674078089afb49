#include "program_path.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace luxbench_program {

namespace {

// 0 when the file can be run, else the errno execve would give.
int runnable(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EACCES; // execve's answer for a folder or a device
    return access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

int fail(const std::string &name, int why, std::string *error)
{
    *error = "cannot run " + name + ": " + strerror(why);
    return why == ENOENT || why == ENOTDIR ? NOT_FOUND : NOT_EXECUTABLE;
}

} // namespace

int resolve(const std::string &name, std::string *file, std::string *error)
{
    if (name.empty())
        return fail(name, ENOENT, error);
    if (name.find('/') != std::string::npos) {
        if (int why = runnable(name))
            return fail(name, why, error);
        *file = name;
        return 0;
    }
    const char *path = getenv("PATH");
    std::string folders = path ? path : "/bin:/usr/bin";
    int seen = ENOENT; // the first reason other than "not there" wins, as in execvp
    for (size_t from = 0;;) {
        size_t colon = folders.find(':', from);
        std::string folder = folders.substr(from, colon == std::string::npos ? colon : colon - from);
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        int why = runnable(candidate);
        if (why == 0) {
            *file = candidate;
            return 0;
        }
        if (seen == ENOENT && why != ENOENT && why != ENOTDIR)
            seen = why;
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    return fail(name, seen, error);
}

} // namespace luxbench_program
