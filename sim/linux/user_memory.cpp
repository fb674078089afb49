#include "user_memory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace luxbench_kernel {

namespace {

// The kernel does the copy, with its own checks, and answers EFAULT for any
// byte it cannot read or write, where touching the buffer here would raise
// SIGSEGV in the program. A pipe made for the one copy: write(2) from the
// source, read(2) into the target. Unlike a mincore or msync probe, this
// also sees a page that is mapped but not readable, or not writable (a
// read-only page is refused as a read's target, as copy_to_user refuses
// it). It works the same under qemu-user, which checks the guest's
// addresses itself, and under valgrind, which knows what read(2) fills in
// (process_vm_writev on our own pid would leave the bytes "uninitialised"
// there). The pipe is closed again at once, so the program's descriptor
// table is as on a real machine; device calls run with every signal
// blocked, and a message is at most 8 KiB where a pipe holds 64 KiB, so
// no call blocks.
bool through_pipe(void *to, const void *from, size_t n)
{
    int p[2];
    if (syscall(SYS_pipe2, p, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto *out = static_cast<char *>(to);
    const auto *in = static_cast<const char *>(from);
    bool ok = true;
    constexpr size_t CHUNK = 4096;
    for (size_t done = 0; ok && done < n;) {
        size_t part = n - done < CHUNK ? n - done : CHUNK;
        ok = syscall(SYS_write, p[1], in + done, part) == long(part) &&
             syscall(SYS_read, p[0], out + done, part) == long(part);
        done += part;
    }
    syscall(SYS_close, p[0]);
    syscall(SYS_close, p[1]);
    return ok;
}

bool copy(void *to, const void *from, size_t n)
{
    if (n == 0)
        return true;
    int saved = errno;
    bool ok = through_pipe(to, from, n);
    errno = ok ? saved : EFAULT;
    return ok;
}

} // namespace

bool copy_from_user(void *to, const void *user, size_t n)
{
    return copy(to, user, n);
}

bool copy_to_user(void *user, const void *from, size_t n)
{
    return copy(user, from, n);
}

} // namespace luxbench_kernel
