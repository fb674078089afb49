#include "user_memory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace luxbench_kernel {

namespace {

// The program's buffer goes through a pipe of the library's own: the
// kernel copies it with its own checks and answers EFAULT for any byte it
// cannot read or write, where touching the buffer here would raise SIGSEGV
// in the program. A pipe works the same under qemu-user, which checks the
// guest's addresses itself, where process_vm_readv is not always there;
// and unlike mincore or msync it also sees a page that is mapped but not
// readable or not writable. The pipe is created at the first copy (with
// every signal blocked, as all device calls run) and kept far from the
// program's descriptor numbers. Messages are at most 8 KiB, well under a
// pipe's 64 KiB, so a write never blocks; the non-blocking flag makes sure.
constexpr size_t CHUNK = 4096;

int pipe_ends[2] = {-1, -1};

bool have_pipe()
{
    if (pipe_ends[0] >= 0)
        return true;
    int p[2];
    if (syscall(SYS_pipe2, p, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    for (int i = 0; i < 2; i++) {
        pipe_ends[i] = fcntl(p[i], F_DUPFD_CLOEXEC, 600);
        syscall(SYS_close, p[i]);
    }
    if (pipe_ends[0] < 0 || pipe_ends[1] < 0) {
        for (int &e : pipe_ends)
            if (e >= 0)
                syscall(SYS_close, e), e = -1;
        return false;
    }
    return true;
}

// Whatever a failed copy left in the pipe.
void drain()
{
    char sink[CHUNK];
    while (syscall(SYS_read, pipe_ends[0], sink, sizeof sink) > 0) {
    }
}

// Through the pipe, a chunk at a time: the kernel reads from `from` and
// writes into `to`; either side may be the program's.
bool through_pipe(void *to, const void *from, size_t n)
{
    if (n == 0)
        return true;
    if (!have_pipe()) {
        errno = EFAULT;
        return false;
    }
    auto *out = static_cast<char *>(to);
    const auto *in = static_cast<const char *>(from);
    for (size_t done = 0; done < n;) {
        size_t part = n - done < CHUNK ? n - done : CHUNK;
        long w = syscall(SYS_write, pipe_ends[1], in + done, part);
        if (w != long(part)) {
            drain();
            errno = EFAULT;
            return false;
        }
        long r = syscall(SYS_read, pipe_ends[0], out + done, part);
        if (r != long(part)) {
            drain();
            errno = EFAULT;
            return false;
        }
        done += part;
    }
    return true;
}

} // namespace

bool copy_from_user(void *to, const void *user, size_t n)
{
    return through_pipe(to, user, n);
}

bool copy_to_user(void *user, const void *from, size_t n)
{
    return through_pipe(user, from, n);
}

} // namespace luxbench_kernel
