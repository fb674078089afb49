// The C library's own entry points behind the ones the bench interposes.
#pragma once

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace luxbench_kernel {

// RTLD_NEXT starts the search after the object this code was loaded from, so a function that
// interposes NAME gets the definition behind its own instead of finding itself and recursing.
template <class F> F next_symbol(const char *name)
{
    void *p = dlsym(RTLD_NEXT, name);
    if (!p) {
        static const char msg[] = "luxbench: a C library entry point is missing\n";
        (void)!syscall(SYS_write, 2, msg, sizeof msg - 1);
        _exit(125);
    }
    return reinterpret_cast<F>(p);
}

} // namespace luxbench_kernel

// The static lives in a lambda created where the macro is written, so that place looks the symbol
// up on its first pass and reuses the pointer afterwards.
#define REAL(name)                                                                   \
    ([]() {                                                                          \
        static auto fn = luxbench_kernel::next_symbol<decltype(&::name)>(#name);     \
        return fn;                                                                   \
    }())
