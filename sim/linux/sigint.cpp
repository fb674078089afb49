#include "sigint.h"

#include "machine.h"
#include "real_libc.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#if defined(__x86_64__)
// The syscall the print trap lets through: it carries a mark in the fourth
// argument register (r10), which write(2) and writev(2) do not use. A mark,
// not the instruction's address: the filter outlives exec, so under a
// wrapper (env, nice, timeout) the program inherits the wrapper's filter,
// which must let the program's own library through too.
#define LUXBENCH_PRINT_TRAP_MARK 0x6C75786265ABCDEF
#define LUXBENCH_TEXT(x) #x
#define LUXBENCH_STRING(x) LUXBENCH_TEXT(x)
constexpr unsigned long PRINT_TRAP_MARK = LUXBENCH_PRINT_TRAP_MARK;
extern "C" long luxbench_raw_syscall(long nr, long a, long b, long c);
asm(".text\n"
    ".globl luxbench_raw_syscall\n"
    ".hidden luxbench_raw_syscall\n"
    ".type luxbench_raw_syscall,@function\n"
    "luxbench_raw_syscall:\n"
    "  mov %rdi, %rax\n"
    "  mov %rsi, %rdi\n"
    "  mov %rdx, %rsi\n"
    "  mov %rcx, %rdx\n"
    "  movabs $" LUXBENCH_STRING(LUXBENCH_PRINT_TRAP_MARK) ", %r10\n"
    "  syscall\n"
    "  ret\n");
#endif

namespace luxbench_kernel {

namespace {

void send_sigint(const char *why)
{
    trace("%s %s", luxbench_options::signal_name(machine->signo), why);
    kill(getpid(), machine->signo);
}

void arm_timer(uint64_t at_us_from_load)
{
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = machine->signo;
    timer_t id;
    if (timer_create(CLOCK_MONOTONIC, &ev, &id) != 0)
        return;
    const timespec &load = load_time();
    itimerspec when{};
    uint64_t ns = uint64_t(load.tv_nsec) + (at_us_from_load % 1000000) * 1000;
    when.it_value.tv_sec = load.tv_sec + time_t(at_us_from_load / 1000000) + time_t(ns / 1000000000);
    when.it_value.tv_nsec = long(ns % 1000000000);
    timer_settime(id, TIMER_ABSTIME, &when, nullptr);
}

// --- print=N: a seccomp filter traps every write(2)/writev(2) to fd 1 or 2
// except those carrying the mark of the raw syscall below, which the trap
// handler uses to carry the write out.
//
// The trap is written for x86-64 (registers, syscall instruction, audit
// arch). Elsewhere, and under qemu-user, which keeps seccomp to itself,
// print=N is refused at start.
#if defined(__x86_64__)

// Set before the trap is armed and only read by its handler, which SIGSYS
// itself cannot interrupt (all signals are masked while it runs).
std::vector<uint64_t> *kept_targets; // never freed: writes go on during exit
const uint64_t *print_targets;
size_t print_target_count;
std::atomic<uint64_t> print_writes;
std::atomic<size_t> print_next;
static_assert(std::atomic<uint64_t>::is_always_lock_free);

void on_sigsys(int, siginfo_t *si, void *ctx)
{
    auto *uc = static_cast<ucontext_t *>(ctx);
    greg_t *g = uc->uc_mcontext.gregs;
    long r = luxbench_raw_syscall(si->si_syscall, g[REG_RDI], g[REG_RSI], g[REG_RDX]);
    g[REG_RAX] = r;
    uint64_t n = ++print_writes;
    size_t next = print_next.load();
    if (next < print_target_count && print_targets[next] == n) {
        print_next.store(next + 1);
        // Pending until this handler returns into the write's caller.
        luxbench_raw_syscall(SYS_kill, getpid(), machine->signo, 0);
    }
}

void trap_prints(const std::vector<uint64_t> &targets)
{
    // A copy for the life of the process: a machine reset must not pull the
    // targets from under the handler.
    kept_targets = new std::vector<uint64_t>(targets);
    print_targets = kept_targets->data();
    print_target_count = kept_targets->size();
    struct sigaction sa {};
    sa.sa_sigaction = on_sigsys;
    sa.sa_flags = SA_SIGINFO;
    sigfillset(&sa.sa_mask);
    REAL(sigaction)(SIGSYS, &sa, nullptr);

    auto lo = uint32_t(PRINT_TRAP_MARK), hi = uint32_t(PRINT_TRAP_MARK >> 32);
    constexpr uint32_t ARCH_X86_64 = 0xC000003E;
    sock_filter f[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_writev, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0]) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3]) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, hi, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, lo, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{(unsigned short)(sizeof f / sizeof f[0]), f};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
        static const char msg[] = "luxbench: cannot trap writes (seccomp)\n";
        (void)!syscall(SYS_write, 2, msg, sizeof msg - 1);
        _exit(125);
    }
}
#else
void trap_prints(const std::vector<uint64_t> &)
{
    static const char msg[] = "luxbench: print=N needs x86-64 (seccomp trap)\n";
    (void)!syscall(SYS_write, 2, msg, sizeof msg - 1);
    _exit(125);
}
#endif

} // namespace

void arm_load_instants(const Machine &m)
{
    for (uint64_t us : m.sigint.time_us)
        arm_timer(us);
    if (!m.sigint.print.empty())
        trap_prints(m.sigint.print);
}

void sigint_before_transfer(Machine &m, const Blocked &b)
{
    const std::vector<uint64_t> &cycles = m.sigint.cycles;
    // One at a time: a transfer completes one cycle at most.
    if (m.sent.cycles < cycles.size() && m.i2c.counter.complete(cycles[m.sent.cycles])) {
        char why[48];
        snprintf(why, sizeof why, "cycles %llu", (unsigned long long)cycles[m.sent.cycles]);
        m.sent.cycles++;
        send_sigint(why);
        let_signals_in(b);
    }
}

void sigint_after_transfer(Machine &m, uint64_t index)
{
    const std::vector<uint64_t> &transfer = m.sigint.transfer;
    if (std::binary_search(transfer.begin(), transfer.end(), index)) {
        char why[48];
        snprintf(why, sizeof why, "transfer %llu", (unsigned long long)index);
        send_sigint(why);
    }
}

void sigint_handler_set(Machine &m)
{
    for (uint64_t us : m.sigint.after_register_us)
        arm_timer(now_us() + us);
    if (m.sigint.on_register && !m.sent.on_register) {
        m.sent.on_register = true;
        send_sigint("register");
    }
}

} // namespace luxbench_kernel
