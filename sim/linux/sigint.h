// The SIGINT instants: the process sends itself SIGINT (or the signal
// LUXBENCH_SIGNAL names) at the instants the settings name (kernel_api.h),
// each once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace luxbench_kernel {

struct Machine;
struct Blocked;

struct SigintsSent {
    size_t cycles = 0; // cycles instants sent, in their sorted order
    bool on_register = false;
};

// At load: the timers of time=MS and the write trap of print=N.
void arm_load_instants(const Machine &m);

// At the start of a transfer, before its bus traffic: cycles=N.
void sigint_before_transfer(Machine &m, const Blocked &b);
// Inside a transfer, after its bus traffic: transfer=N.
void sigint_after_transfer(Machine &m, uint64_t index);
// Right after the program set a handler for that signal: register,
// after-register=MS.
void sigint_handler_set(Machine &m);

} // namespace luxbench_kernel
