// Copies between the program's buffers and the simulated devices that fail
// with EFAULT, as the kernel's copy_from_user/copy_to_user do, instead of
// crashing the program on a NULL, unmapped or read-only buffer.
#pragma once

#include <cstddef>

namespace luxbench_kernel {

// True when all n bytes were copied; false with errno = EFAULT otherwise.
// A call with n == 0 touches nothing and succeeds, whatever the pointer.
bool copy_from_user(void *to, const void *user, size_t n);
bool copy_to_user(void *user, const void *from, size_t n);

} // namespace luxbench_kernel
