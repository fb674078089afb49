/* Put under a bench with LD_PRELOAD: the first time the bench opens
 * SWAP_AT_OPEN_NAME for writing, that name is first replaced by a symbolic
 * link to SWAP_AT_OPEN_TARGET. A swapper racing the bench does so at the
 * worst moment only now and then; this does it every time, after every
 * check made on the name and right before the open. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int swapped;

static void swap_if_named(const char *path, int flags)
{
    const char *name = getenv("SWAP_AT_OPEN_NAME");
    const char *target = getenv("SWAP_AT_OPEN_TARGET");
    if (swapped || !name || !target || (flags & O_ACCMODE) == O_RDONLY || strcmp(path, name) != 0)
        return;
    swapped = 1;
    char link[4096];
    snprintf(link, sizeof link, "%s.swap", name);
    unlink(link);
    if (symlink(target, link) != 0 || rename(link, name) != 0) {
        perror("swap_at_open");
        _exit(99);
    }
}

static int mode_of(int flags, va_list ap)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, int) : 0;
}

int open(const char *path, int flags, ...)
{
    static int (*next)(const char *, int, ...);
    va_list ap;
    va_start(ap, flags);
    const int mode = mode_of(flags, ap);
    va_end(ap);
    swap_if_named(path, flags);
    if (!next)
        next = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    return next(path, flags, mode);
}

/* One call on a 64-bit host, where files are opened large either way. */
int open64(const char *path, int flags, ...) __attribute__((alias("open")));
