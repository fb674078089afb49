// Buffers a program may wrongly hand to a device call: three adjacent
// pages, read-write, unmapped (no access) and read-only, so a buffer can
// also run off the end of a good page into a bad one.
#pragma once

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace testkit {

// NULL as a program would pass it, hidden from the compiler's checks.
inline void *volatile null_buffer = nullptr;

struct BadPages {
    char *rw = nullptr, *none = nullptr, *ro = nullptr;
    size_t size = size_t(sysconf(_SC_PAGESIZE));

    BadPages()
    {
        void *p = mmap(nullptr, 3 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        rw = static_cast<char *>(p), none = rw + size, ro = rw + 2 * size;
        memset(rw, 0, 3 * size);
        if (mprotect(none, size, PROT_NONE) != 0 || mprotect(ro, size, PROT_READ) != 0) {
            munmap(rw, 3 * size);
            rw = none = ro = nullptr;
        }
    }
    ~BadPages()
    {
        if (rw)
            munmap(rw, 3 * size);
    }
    BadPages(const BadPages &) = delete;
    BadPages &operator=(const BadPages &) = delete;
};

} // namespace testkit
