// The kernel side of the Linux bench: i2c-dev, spidev, sysfs GPIO and a few
// signal instants, behind the C library's own entry points (see luxbench.h).
//
// The program under test may leave any of these calls by siglongjmp from its
// SIGINT handler. So every call does its bookkeeping with all signals
// blocked and lets signals in only at points where its state is whole: while
// a transfer's extra delay runs and just before it returns, the way a real
// system call is interrupted on its way back to user space.
#undef _FORTIFY_SOURCE

#include "luxbench.h"
#include "spidev.h"
#include "tsl2591_model.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/i2c-dev.h>
#include <linux/seccomp.h>
#include <linux/spi/spidev.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Unmangled names with default visibility let the dynamic linker bind the program's calls to the
// definitions below instead of the C library's.
#define LUXBENCH_API extern "C" __attribute__((visibility("default")))

namespace {

// ---------------------------------------------------------------- libc

template <class F> F next_symbol(const char *name)
{
    // RTLD_NEXT searches only the objects after this one, so it finds the C library's function. A
    // plain lookup could find the wrapper in this library, which would then call itself without
    // end.
    void *p = dlsym(RTLD_NEXT, name);
    if (!p) {
        static const char msg[] = "luxbench: a C library entry point is missing\n";
        // A raw system call, because write itself is one of the wrapped functions and may be the
        // very symbol that is missing. _exit then leaves without running destructors.
        syscall(SYS_write, 2, msg, sizeof msg - 1);
        _exit(125);
    }
    return reinterpret_cast<F>(p);
}

// Yields the C library's own function with its exact type. The static sits inside a lambda, so
// each place of use looks its symbol up once, on first use, and keeps the pointer. Code here that
// must not meet the wrappers calls through this.
#define REAL(name)                                                                   \
    ([]() {                                                                          \
        static auto fn = next_symbol<decltype(&::name)>(#name);                      \
        return fn;                                                                   \
    }())

// ---------------------------------------------------------------- clock

timespec load_time;

// Microseconds since load_time. The nanosecond difference may be negative, and the unsigned sum
// still comes out right: with load at 5.9 s and now at 7.1 s it is 2000000 plus a wrapped -800000,
// giving 1200000.
uint64_t now_us()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec - load_time.tv_sec) * 1000000u +
           uint64_t((t.tv_nsec - load_time.tv_nsec) / 1000);
}

// ---------------------------------------------------------------- settings

// A point of a range: a transfer index or a time since load.
struct Point {
    // Chooses what v is compared with: the elapsed time when true, the transfer index when false.
    bool time = false;
    uint64_t v = 0; // index, or microseconds
};

// Both ends are inclusive, and each end carries its own unit, so "3-50ms" runs from transfer 3
// until 50 ms after load. A range that was never set contains nothing.
struct Range {
    bool set = false;
    Point from, to;
    bool open_end = false;

    bool contains(uint64_t xfer, uint64_t t) const
    {
        auto after = [&](const Point &p) { return (p.time ? t : xfer) >= p.v; };
        auto before = [&](const Point &p) { return (p.time ? t : xfer) <= p.v; };
        return set && after(from) && (open_end || before(to));
    }
};

// Takes decimal digits only. The check comes before std::stoull because that would also accept
// leading blanks and a minus sign, turning "-1" into a huge number.
bool parse_number(const std::string &s, uint64_t *v)
{
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *v = std::stoull(s);
    return true;
}

bool parse_point(const std::string &s, Point *p)
{
    // The size test asks for at least one character before the suffix: "20ms" gives 20000
    // microseconds, while a bare "ms" falls through to the plain number and fails there.
    if (s.size() > 2 && s.compare(s.size() - 2, 2, "ms") == 0) {
        p->time = true;
        if (!parse_number(s.substr(0, s.size() - 2), &p->v))
            return false;
        p->v *= 1000;
        return true;
    }
    p->time = false;
    return parse_number(s, &p->v);
}

// Accepts "3" (only 3), "3-7" (3 to 7) and "3-" (3 onwards). "-7" fails, because the part before
// the dash is empty and no number.
bool parse_range(const std::string &s, Range *r)
{
    r->set = true;
    auto dash = s.find('-');
    if (dash == std::string::npos) {
        r->open_end = false;
        return parse_point(s, &r->from) && (r->to = r->from, true);
    }
    if (!parse_point(s.substr(0, dash), &r->from))
        return false;
    std::string to = s.substr(dash + 1);
    r->open_end = to.empty();
    return r->open_end || parse_point(to, &r->to);
}

// Cuts s at each sep and drops empty pieces, so "a,,b" gives a and b, and an empty string gives no
// items. The parsers below therefore take an empty setting as nothing requested.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(sep, start);
        if (end == std::string::npos)
            end = s.size();
        if (end > start)
            out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

struct Faults {
    bool nodev = false;
    bool bind_busy = false;
    Range eio, enxio;
    bool nogpio = false;
    bool exported = false;
    Range vanish;
    uint64_t delay_us = 0;
    bool spi_nodev = false;
    luxbench_spi::Settings spi;
    Range spi_eio; // points count SPI message requests
};

// The instants at which SIGINT is to be sent. transfer and print count from 1 and can use 0 for
// off; cycles and time allow 0 as a real value, so they need a flag of their own.
struct Sigint {
    bool cycles = false;
    uint64_t cycles_n = 0;
    uint64_t transfer = 0; // 0: off
    uint64_t print = 0;    // 0: off
    bool on_register = false;
    bool time = false;
    uint64_t time_us = 0;
    bool after_register = false;
    uint64_t after_register_us = 0;
};

bool parse_faults(const std::string &list, Faults *f, std::string *error)
{
    for (const std::string &item : split(list, ',')) {
        auto at = item.find('@');
        auto eq = item.find('=');
        // std::min also covers a missing separator, since npos is the largest value: "eio@3-5"
        // gives name eio and arg 3-5, "delay=500" gives delay and 500, and "nodev" stays whole
        // with an empty arg.
        std::string name = item.substr(0, std::min(at, eq));
        std::string arg = at != std::string::npos ? item.substr(at + 1)
                        : eq != std::string::npos ? item.substr(eq + 1)
                                                  : std::string();
        bool ok = true;
        if (name == "nodev" && arg.empty())
            f->nodev = true;
        else if (name == "bind-busy" && arg.empty())
            f->bind_busy = true;
        else if (name == "nogpio" && arg.empty())
            f->nogpio = true;
        else if (name == "exported" && arg.empty())
            f->exported = true;
        else if (name == "eio" || name == "enxio") {
            Range &r = name == "eio" ? f->eio : f->enxio;
            if (at == std::string::npos) {
                r.set = true;
                // Transfers are numbered from 1, so an open range from index 1 covers every
                // transfer.
                r.from = Point{false, 1};
                r.open_end = true;
            } else {
                ok = parse_range(arg, &r);
            }
        } else if (name == "vanish" && at != std::string::npos)
            ok = parse_range(arg, &f->vanish);
        else if (name == "delay" && eq != std::string::npos)
            ok = parse_number(arg, &f->delay_us);
        else if (name == "spi-nodev" && arg.empty())
            f->spi_nodev = true;
        else if (name == "spi-no-lsb" && arg.empty())
            f->spi.refuse_lsb_first = true;
        else if (name == "spi-eio") {
            if (at == std::string::npos) {
                f->spi_eio.set = true;
                f->spi_eio.from = Point{false, 1};
                f->spi_eio.open_end = true;
            } else {
                ok = parse_range(arg, &f->spi_eio);
            }
        } else if ((name == "spi-max-hz" || name == "spi-refuse-hz" || name == "spi-bits") &&
                   eq != std::string::npos) {
            // These three share one check: the value must be at least 1 and fit in 32 bits.
            // spi-bits is further limited to 32, and spi-refuse-hz may be given several times,
            // each adding one speed.
            uint64_t v = 0;
            ok = parse_number(arg, &v) && v > 0 && v <= UINT32_MAX;
            if (ok && name == "spi-max-hz")
                f->spi.max_speed_hz = uint32_t(v);
            else if (ok && name == "spi-refuse-hz")
                f->spi.refused_hz.push_back(uint32_t(v));
            else if (ok && v <= 32)
                f->spi.fixed_bits = uint8_t(v);
            else
                ok = false;
        } else
            ok = false;
        // The first bad item ends the parse, with the items before it already stored in f. Both
        // users of configure discard the machine on failure, so the half-filled settings are not
        // used.
        if (!ok) {
            *error = "bad fault: " + item;
            return false;
        }
    }
    return true;
}

bool parse_sigint(const std::string &list, Sigint *s, std::string *error)
{
    for (const std::string &item : split(list, ',')) {
        auto eq = item.find('=');
        std::string name = item.substr(0, eq);
        std::string arg = eq != std::string::npos ? item.substr(eq + 1) : std::string();
        uint64_t n = 0;
        // Without an equals sign only "register" is an instant; the other names need a number
        // after it. Numbers given in milliseconds are stored below as microseconds, to match
        // now_us.
        bool ok = eq == std::string::npos ? name == "register"
                                          : parse_number(arg, &n);
        if (ok) {
            if (name == "register")
                s->on_register = true;
            else if (name == "cycles")
                s->cycles = true, s->cycles_n = n;
            else if (name == "transfer" && n > 0)
                s->transfer = n;
            else if (name == "print" && n > 0)
                s->print = n;
            else if (name == "time")
                s->time = true, s->time_us = n * 1000;
            else if (name == "after-register")
                s->after_register = true, s->after_register_us = n * 1000;
            else
                ok = false;
        }
        if (!ok) {
            *error = "bad SIGINT instant: " + item;
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- machine

constexpr int GPIO_LINES = 54;     // the SoC's GPIO bank
constexpr int INT_LINE = 4;        // wired to the sensor's INT output
constexpr size_t I2C_MAX_MSG = 8192; // i2c-dev refuses longer messages

// none marks a free slot in Machine::files, so setting a slot's kind to it is what forgets a
// descriptor.
enum class Kind { none, i2c, spi, gpio_export, gpio_unexport, gpio_direction, gpio_value };

// What the bench knows of one open descriptor. fd is a real descriptor number of the process and
// may be reused after close, while handle is given once per machine, so the trace can tell two
// opens apart.
struct FakeFile {
    int fd = -1;
    Kind kind = Kind::none;
    int line = 0;
    unsigned handle = 0; // dN of the trace
    unsigned addr = 0;   // i2c-dev client address, 0 until bound
    size_t offset = 0;   // sysfs read position
};

// All state of one simulated machine. luxbench::reset replaces it as a whole by moving a fresh one
// in, so a new member needs an initial value that suits a machine just switched on.
struct Machine {
    Faults faults;
    Sigint sigint;
    std::unique_ptr<sim::Tsl2591> sensor;
    bool forced_absent = false;

    // The table is fixed in size: once all slots are taken, a further open fails with ENFILE.
    FakeFile files[64];
    unsigned next_handle = 1;
    uint64_t transfers = 0;
    uint8_t last_cmd = 0;      // command byte of the latest write
    bool last_was_tail = false; // latest transfer wrote 0xAC or 0xAB
    uint64_t boundaries = 0;   // ends of start-up and of each cycle
    // Each is set before its signal goes out, so that the instant fires once even if the handler
    // jumps away and the program carries on with transfers.
    bool cycles_sent = false, transfer_sent = false, register_sent = false;

    bool exported[GPIO_LINES] = {};
    bool output[GPIO_LINES] = {};
    bool level[GPIO_LINES] = {};

    luxbench_spi::Device spi; // the one device behind /dev/spidev0.0
    uint64_t spi_messages = 0;

    int trace_fd = -1;
    bool keep_log = false;
    std::vector<std::string> log;
};

// Null until on_load has run. Constructors of other libraries may call the wrappers before that,
// which is why those test it and otherwise go to the C library.
Machine *machine;

// ---------------------------------------------------------------- signals

struct Blocked {
    sigset_t saved;
};

// Fills the saved mask that let_signals_in, bus_delay and unblock later restore, so it must come
// before them in every call that uses a Blocked.
void block_all(Blocked *b)
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &b->saved);
}

// The program's own mask, for a moment: what is pending gets in here.
void let_signals_in(const Blocked &b)
{
    // The first call installs the program's mask, so a pending signal's handler runs before it
    // returns; the second puts the full block back. If that handler leaves by siglongjmp the
    // second call is not reached, so the machine's state must be whole beforehand.
    sigset_t mine;
    sigprocmask(SIG_SETMASK, &b.saved, &mine);
    sigprocmask(SIG_SETMASK, &mine, nullptr);
}

// Handlers of pending signals run inside this call and may change errno. Callers that report an
// error therefore save errno first, or set it afterwards.
void unblock(const Blocked &b)
{
    sigprocmask(SIG_SETMASK, &b.saved, nullptr);
}

void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Callers hold all signals blocked, so in a single-threaded program the kill only leaves SIGINT
// pending until let_signals_in or unblock. The trace line is thus written before the handler can
// run.
void send_sigint(const char *why)
{
    trace("SIGINT %s", why);
    kill(getpid(), SIGINT);
}

// ---------------------------------------------------------------- trace

void trace(const char *fmt, ...)
{
    Machine &m = *machine;
    if (m.trace_fd < 0 && !m.keep_log)
        return;
    // Longer text is cut to 511 characters. The 600 bytes of line below then always have room for
    // the time stamp and newline, so n never exceeds what is in the buffer.
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (m.keep_log)
        m.log.emplace_back(text);
    if (m.trace_fd >= 0) {
        // Whole seconds and six digits of microseconds: 1500000 prints as "1.500000". Only the
        // descriptor gets the time; the kept log holds bare text, so it can be compared between
        // runs.
        uint64_t t = now_us();
        char line[600];
        int n = snprintf(line, sizeof line, "[%4llu.%06llu] %s\n",
                         (unsigned long long)(t / 1000000), (unsigned long long)(t % 1000000),
                         text);
        (void)!syscall(SYS_write, m.trace_fd, line, (size_t)n);
    }
}

// Makes a buffer of any bytes fit on one trace line, without needing a terminating zero: the three
// bytes of "in" and a newline come out as "in\n" in quotes, and a zero byte as \x00.
std::string quoted(const void *buf, size_t len)
{
    std::string s = "\"";
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<const unsigned char *>(buf)[i];
        char esc[8];
        if (c == '\n')
            s += "\\n";
        else if (c == '"' || c == '\\')
            s += '\\', s += char(c);
        else if (c >= 0x20 && c < 0x7F)
            s += char(c);
        else
            snprintf(esc, sizeof esc, "\\x%02X", c), s += esc;
    }
    return s + "\"";
}

std::string hex_bytes(const void *buf, size_t len)
{
    std::string s;
    char b[4];
    // The blank goes before every byte but the first, so the bytes A0 and 00 give "A0 00" and an
    // empty buffer gives an empty string.
    for (size_t i = 0; i < len; i++) {
        snprintf(b, sizeof b, "%s%02X", i ? " " : "", static_cast<const uint8_t *>(buf)[i]);
        s += b;
    }
    return s;
}

// ---------------------------------------------------------------- set-up

bool configure(Machine &m, const std::string &scenario, const std::string &faults,
               const std::string &sigint, std::string *error)
{
    // Builds a machine from the three setting texts, stopping at the first bad one with its
    // message in error. m may then be half set and without a sensor, so it must not be used after
    // a false return.
    sim::Scenario sc;
    if (!sc.load(scenario.empty() ? "steady" : scenario, error))
        return false;
    if (!parse_faults(faults, &m.faults, error) || !parse_sigint(sigint, &m.sigint, error))
        return false;
    // The sensor asks now_us through this callback rather than keeping a clock, so its time and
    // the times in fault ranges both count from load_time.
    m.sensor = std::make_unique<sim::Tsl2591>(std::move(sc), [] { return now_us(); });
    m.spi.configure(m.faults.spi);
    // The line starts out as if an earlier run had left it exported, so the program's own export
    // of it gets EBUSY.
    if (m.faults.exported)
        m.exported[INT_LINE] = true;
    return true;
}

// Sends one SIGINT at an absolute time, given in microseconds after load_time. A time already past
// fires at once. The kernel sends this signal itself, so no SIGINT line is traced for it.
void arm_timer(uint64_t at_us_from_load)
{
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGINT;
    timer_t id;
    if (timer_create(CLOCK_MONOTONIC, &ev, &id) != 0)
        return;
    itimerspec when{};
    // The sum of the two fractions can pass one second, and the excess is carried into tv_sec: a
    // load time ending in .9 s plus 250000 microseconds gives 1150000000 ns, so one second more
    // and 150000000 ns.
    uint64_t ns = uint64_t(load_time.tv_nsec) + (at_us_from_load % 1000000) * 1000;
    when.it_value.tv_sec = load_time.tv_sec + time_t(at_us_from_load / 1000000) + time_t(ns / 1000000000);
    when.it_value.tv_nsec = long(ns % 1000000000);
    timer_settime(id, TIMER_ABSTIME, &when, nullptr);
}

// --- print=N: a seccomp filter traps every write(2)/writev(2) to fd 1 or 2
// except those issued from the one syscall instruction below, which the
// trap handler uses to carry the write out.
//
// The trap is written for x86-64 (registers, syscall instruction, audit
// arch). Elsewhere, and under qemu-user, which keeps seccomp to itself,
// print=N is refused at start.
#if defined(__x86_64__)

extern "C" long luxbench_raw_syscall(long nr, long a, long b, long c);
// Declared as an array so that its name gives the address of the label. That is the address just
// after the syscall instruction, which is what seccomp reports as the instruction pointer.
extern "C" char luxbench_raw_syscall_return[];
// Moves C call arguments to where the kernel expects them: the number to rax, the rest one
// register down. The order matters, since each register is read before the next move overwrites
// it.
asm(".text\n"
    ".globl luxbench_raw_syscall\n"
    ".hidden luxbench_raw_syscall\n"
    ".type luxbench_raw_syscall,@function\n"
    "luxbench_raw_syscall:\n"
    "  mov %rdi, %rax\n"
    "  mov %rsi, %rdi\n"
    "  mov %rdx, %rsi\n"
    "  mov %rcx, %rdx\n"
    "  syscall\n"
    ".globl luxbench_raw_syscall_return\n"
    ".hidden luxbench_raw_syscall_return\n"
    "luxbench_raw_syscall_return:\n"
    "  ret\n");

uint64_t print_writes; // only the trap handler touches it
uint64_t print_target;

// Runs in place of a trapped write. It repeats the call with the arguments from the saved
// registers, through the one instruction the filter lets pass; a write from elsewhere to the same
// descriptor would be trapped again.
void on_sigsys(int, siginfo_t *si, void *ctx)
{
    auto *uc = static_cast<ucontext_t *>(ctx);
    greg_t *g = uc->uc_mcontext.gregs;
    long r = luxbench_raw_syscall(si->si_syscall, g[REG_RDI], g[REG_RSI], g[REG_RDX]);
    // The interrupted code finds the kernel's raw result where its own syscall would have left it,
    // a negative error number included, so the C library sets errno as usual.
    g[REG_RAX] = r;
    // Equality makes this fire once only. Writes that failed count too, because the result is not
    // looked at.
    if (++print_writes == print_target) {
        // Pending until this handler returns into the write's caller.
        luxbench_raw_syscall(SYS_kill, getpid(), SIGINT, 0);
    }
}

void trap_prints(uint64_t n)
{
    print_target = n;
    struct sigaction sa {};
    sa.sa_sigaction = on_sigsys;
    sa.sa_flags = SA_SIGINFO;
    // With every signal masked during the handler, no other handler can run between the repeated
    // write and the count.
    sigfillset(&sa.sa_mask);
    REAL(sigaction)(SIGSYS, &sa, nullptr);

    // BPF compares 32-bit words, so the allowed address is split in two and each half is tested on
    // its own.
    uint64_t ip = reinterpret_cast<uint64_t>(luxbench_raw_syscall_return);
    auto lo = uint32_t(ip), hi = uint32_t(ip >> 32);
    constexpr uint32_t ARCH_X86_64 = 0xC000003E;
    // In each BPF_JUMP the last two numbers say how many instructions to skip when equal and when
    // not. In order the filter asks: this architecture, write or writev, upper half of the
    // descriptor zero, lower half 1 or 2, then the calling address. A no to any of the first four
    // allows the call; only the last question traps, when the address differs from the label.
    // Adding or removing an entry means recounting the skips that cross it.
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
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, hi, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, lo, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{(unsigned short)(sizeof f / sizeof f[0]), f};
    // The kernel takes a filter from an unprivileged process only once no_new_privs is set, so
    // this order is required. Neither step can be undone later in the process.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
        static const char msg[] = "luxbench: cannot trap writes (seccomp)\n";
        syscall(SYS_write, 2, msg, sizeof msg - 1);
        _exit(125);
    }
}
#else
void trap_prints(uint64_t)
{
    static const char msg[] = "luxbench: print=N needs x86-64 (seccomp trap)\n";
    syscall(SYS_write, 2, msg, sizeof msg - 1);
    _exit(125);
}
#endif

// An unset variable and an empty one both come back as an empty string, so the parsers need not
// tell them apart.
std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

__attribute__((constructor)) void on_load()
{
    // Must come first: now_us, the sensor's clock and the timer below all count from load_time.
    clock_gettime(CLOCK_MONOTONIC, &load_time);
    machine = new Machine; // never freed: calls may come during exit
    Machine &m = *machine;
    std::string error;
    luxbench_spi::Answer answer;
    // The three parts share one error text, and evaluation stops at the first that fails, so the
    // message names that one. A bad setting ends the process here, before main has run.
    if (!configure(m, env("LUXBENCH_SCENARIO"), env("LUXBENCH_FAULTS"), env("LUXBENCH_SIGINT"),
                   &error) ||
        !luxbench_spi::parse_answer(env("LUXBENCH_SPI_ANSWER"), &answer, &error)) {
        std::string msg = "luxbench: " + error + "\n";
        syscall(SYS_write, 2, msg.data(), msg.size());
        _exit(125);
    }
    m.spi.set_answer(answer);
    std::string path = env("LUXBENCH_TRACE");
    if (!path.empty()) {
        int fd = REAL(open)(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::string msg = "luxbench: cannot write the trace " + path + "\n";
            syscall(SYS_write, 2, msg.data(), msg.size());
            _exit(125);
        }
        // Far from the program's own descriptor numbers.
        m.trace_fd = fcntl(fd, F_DUPFD_CLOEXEC, 500);
        // Gives the low number back, so the program's first descriptors get the numbers they would
        // have without a trace.
        REAL(close)(fd);
    }
    if (m.sigint.time)
        arm_timer(m.sigint.time_us);
    // Set last because the filter stays for good, and the count of prints starts from here.
    if (m.sigint.print)
        trap_prints(m.sigint.print);
}

__attribute__((destructor)) void on_unload()
{
    Machine &m = *machine;
    std::string open;
    // GPIO files are left out since they have no handle. With d1 closed and d2 still open the line
    // reads "EXIT open d2"; with nothing open it ends in "none".
    for (const FakeFile &f : m.files)
        if (f.kind == Kind::i2c || f.kind == Kind::spi)
            open += " d" + std::to_string(f.handle);
    trace("EXIT open%s", open.empty() ? " none" : open.c_str());
}

// ---------------------------------------------------------------- files

FakeFile *fake(int fd)
{
    // Finds the slot of a descriptor, or nullptr for a file the bench does not play, which the
    // wrappers then hand to the C library. The pointer stays good only while the descriptor is
    // open, since close frees the slot.
    if (fd < 0 || !machine)
        return nullptr;
    for (FakeFile &f : machine->files)
        if (f.kind != Kind::none && f.fd == fd)
            return &f;
    return nullptr;
}

// What a path means on the simulated machine.
struct Node {
    bool ours = false;   // not a real file: the bench answers
    int error = 0;       // open fails with this
    Kind kind = Kind::none;
    int line = 0;
    const char *name = "";
};

bool parse_line_dir(const char *p, int *line, const char **leaf)
{
    // gpioN/<leaf>, N without leading zeros
    if (strncmp(p, "gpio", 4) != 0 || p[4] < '0' || p[4] > '9')
        return false;
    char *end;
    long n = strtol(p + 4, &end, 10);
    if (*end != '/' || (p[4] == '0' && end != p + 5) || n > 100000)
        return false;
    *line = int(n);
    *leaf = end + 1;
    return true;
}

// Decides from the path alone whether the bench answers, without opening anything. A null path is
// not ours, so the real open reports it. For a path that is ours, error says how the open will
// fail, and 0 means it may go on.
Node classify(const char *path)
{
    Node n;
    if (!path)
        return n;
    if (strncmp(path, "/dev/i2c-", 9) == 0) {
        n.ours = true;
        n.kind = Kind::i2c;
        n.name = path;
        if (strcmp(path, "/dev/i2c-1") != 0 || machine->faults.nodev)
            n.error = ENOENT;
        return n;
    }
    if (strncmp(path, "/dev/spidev", 11) == 0) {
        n.ours = true;
        n.kind = Kind::spi;
        n.name = path;
        if (strcmp(path, "/dev/spidev0.0") != 0 || machine->faults.spi_nodev)
            n.error = ENOENT;
        return n;
    }
    static const char gpio[] = "/sys/class/gpio";
    // The prefix must be followed by a slash or the end, otherwise "/sys/class/gpiofoo" would be
    // taken for a part of the GPIO directory.
    if (strncmp(path, gpio, sizeof gpio - 1) != 0 ||
        (path[sizeof gpio - 1] != '/' && path[sizeof gpio - 1] != '\0'))
        return n;
    n.ours = true;
    const char *rest = path + sizeof gpio - 1;
    if (*rest == '/')
        rest++;
    n.name = rest;
    // Missing is the starting answer, and each name recognised below clears it. What matches
    // nothing, including the files of a line not exported, therefore stays ENOENT.
    n.error = ENOENT;
    if (machine->faults.nogpio)
        return n;
    int line;
    const char *leaf;
    if (strcmp(rest, "export") == 0)
        n.kind = Kind::gpio_export, n.error = 0;
    else if (strcmp(rest, "unexport") == 0)
        n.kind = Kind::gpio_unexport, n.error = 0;
    else if (parse_line_dir(rest, &line, &leaf) && line < GPIO_LINES && machine->exported[line]) {
        n.line = line;
        if (strcmp(leaf, "direction") == 0)
            n.kind = Kind::gpio_direction, n.error = 0;
        else if (strcmp(leaf, "value") == 0)
            n.kind = Kind::gpio_value, n.error = 0;
    } else if (*rest == '\0') {
        n.error = EISDIR; // the class directory itself: not a file to open here
    }
    return n;
}

// Expects signals blocked by the caller. On failure it returns -1 with errno set and takes no
// slot.
int fake_open(const Node &n, int flags)
{
    Machine &m = *machine;
    int acc = flags & O_ACCMODE;
    int error = n.error;
    if (!error && (n.kind == Kind::gpio_export || n.kind == Kind::gpio_unexport) &&
        acc != O_WRONLY)
        error = EACCES; // write-only attributes
    if (error) {
        if (n.kind == Kind::i2c || n.kind == Kind::spi || strncmp(n.name, "/dev/", 5) == 0)
            trace("O %s %s", n.name, strerrorname_np(error));
        else
            trace("G open %s %s", n.name, strerrorname_np(error));
        errno = error;
        return -1;
    }
    // A slot is looked for before the real open, so a full table fails without leaving a
    // descriptor behind.
    FakeFile *slot = nullptr;
    for (FakeFile &f : m.files)
        if (f.kind == Kind::none) {
            slot = &f;
            break;
        }
    if (!slot) {
        errno = ENFILE;
        return -1;
    }
    // A real descriptor, so the number is never handed out twice.
    int fd = REAL(open)("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0)
        return -1;
    *slot = FakeFile{};
    // The slot was just reset, so a reopened device starts unbound and at offset 0, whatever the
    // slot's former user left there.
    slot->fd = fd;
    slot->kind = n.kind;
    slot->line = n.line;
    if (n.kind == Kind::i2c || n.kind == Kind::spi) {
        slot->handle = m.next_handle++;
        trace("O %s d%u", n.name, slot->handle);
    }
    return fd;
}

int open_common(const char *path, int flags, mode_t mode, int dirfd, bool at)
{
    Node n;
    // Only absolute paths are looked at, since for those openat ignores dirfd and both forms mean
    // the same file. Relative paths go to the C library, which knows the directory.
    if (path && path[0] == '/' && machine) {
        Blocked b;
        block_all(&b);
        n = classify(path);
        int r = -1, e = 0;
        if (n.ours) {
            r = fake_open(n, flags);
            e = errno;
        }
        unblock(b);
        if (n.ours) {
            // Handlers may have run in unblock, so the error kept before it is put back here.
            errno = e;
            return r;
        }
    }
    return at ? REAL(openat)(dirfd, path, flags, mode) : REAL(open)(path, flags, mode);
}

mode_t mode_arg(int flags, va_list ap)
{
    // Callers pass a mode only with these flags; reading it otherwise would fetch an argument that
    // is not there. O_TMPFILE consists of more than one bit and shares one with O_DIRECTORY, hence
    // the comparison with the whole value.
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
        return mode_t(va_arg(ap, unsigned));
    return 0;
}

// ---------------------------------------------------------------- i2c

void apply_presence(Machine &m, uint64_t xfer)
{
    // Called before each transfer and before a read of the interrupt line, so a range given in
    // time takes effect at the next look. forced_absent remembers that this fault removed the
    // sensor, so the reset happens once, when the range ends, and not on every call.
    bool absent = m.faults.vanish.contains(xfer, now_us());
    if (absent)
        m.sensor->force_present(false);
    else if (m.forced_absent)
        m.sensor->reset_presence();
    m.forced_absent = absent;
}

// Sleeps with the program's signals let in, as a slow bus would.
void bus_delay(const Blocked &b, uint64_t us)
{
    if (!us)
        return;
    timespec left{time_t(us / 1000000), long(us % 1000000) * 1000};
    unblock(b);
    // nanosleep writes the unslept time back into left, so after a handler returns the sleep goes
    // on with the rest instead of starting again.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
}

// Plays one message in a fixed order: number it, send a due cycle signal, note the command, apply
// faults or talk to the sensor, wait, then send a due transfer signal. The counts are final before
// signals are let in at the end, so a handler that jumps away leaves nothing half done.
ssize_t i2c_transfer(FakeFile &f, void *buf, size_t len, bool is_read)
{
    Machine &m = *machine;
    Blocked b;
    block_all(&b);

    uint64_t index = ++m.transfers;
    // Start-up ends with a boundary of its own, so n cycles are over after n + 1 of them: cycles=2
    // fires at the first transfer after the third boundary, before that transfer reaches the
    // sensor.
    if (m.sigint.cycles && !m.cycles_sent && m.boundaries >= m.sigint.cycles_n + 1) {
        m.cycles_sent = true;
        char why[48];
        snprintf(why, sizeof why, "cycles %llu", (unsigned long long)m.sigint.cycles_n);
        send_sigint(why);
        let_signals_in(b);
    }

    const auto *bytes = static_cast<const uint8_t *>(buf);
    bool tail = false;
    if (!is_read && len > 0) {
        // Start-up and every cycle end by powering the sensor down right
        // after the persistence or the last threshold write.
        if (len == 2 && bytes[0] == 0xA0 && bytes[1] == 0x00 && m.last_was_tail)
            m.boundaries++;
        // Remembers whether this write could be the one before a closing power-down. A write
        // starting with AC followed by the write A0 00 counts as one boundary; with a read in
        // between it does not, because a read leaves tail false.
        tail = bytes[0] == 0xAC || bytes[0] == 0xAB;
        m.last_cmd = bytes[0];
    }
    m.last_was_tail = tail;

    // A read carries no command of its own, so the trace names the byte of the latest write: after
    // a write starting with A0, a one-byte read is shown as "R A0 1".
    std::string what = is_read ? "R " + hex_bytes(&m.last_cmd, 1) + " " + std::to_string(len)
                               : "W " + hex_bytes(buf, len);
    ssize_t result = ssize_t(len);
    int error = 0;
    uint64_t t = now_us();
    if (len > I2C_MAX_MSG) {
        error = EINVAL;
        trace("%s EINVAL", what.c_str());
    } else if (m.faults.eio.contains(index, t) || m.faults.enxio.contains(index, t)) {
        error = m.faults.eio.contains(index, t) ? EIO : ENXIO;
        trace("%s FAULT %s", what.c_str(), strerrorname_np(error));
    } else {
        apply_presence(m, index);
        sim::Tsl2591 &s = *m.sensor;
        if (!s.start(uint8_t(f.addr), is_read)) {
            error = ENXIO; // no acknowledge of the address
        } else if (is_read) {
            auto *out = static_cast<uint8_t *>(buf);
            for (size_t i = 0; i < len; i++)
                out[i] = s.read();
        } else {
            for (size_t i = 0; i < len && !error; i++)
                if (!s.write(bytes[i]))
                    error = EREMOTEIO; // a data byte not acknowledged
        }
        // Reached after a refused address or data byte too, so the model sees every start closed
        // by a stop.
        s.stop();
        if (error)
            trace("%s NACK %s", what.c_str(), strerrorname_np(error));
        else if (is_read)
            trace("%s -> %s", what.c_str(), hex_bytes(buf, len).c_str());
        else
            trace("%s", what.c_str());
    }

    bus_delay(b, m.faults.delay_us);
    // Sent after the bytes have moved and the delay is over. If the handler jumps away in unblock,
    // the sensor has changed although the program never sees the result.
    if (m.sigint.transfer == index && !m.transfer_sent) {
        m.transfer_sent = true;
        char why[48];
        snprintf(why, sizeof why, "transfer %llu", (unsigned long long)index);
        send_sigint(why);
    }
    unblock(b);
    if (error) {
        errno = error;
        return -1;
    }
    return result;
}

int i2c_ioctl(FakeFile &f, unsigned long request, unsigned long arg)
{
    Machine &m = *machine;
    switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
        // Bus addresses have seven bits, so 0x7F is the highest accepted. A refused request leaves
        // the address bound before it in force.
        if (arg > 0x7F) {
            errno = EINVAL;
            return -1;
        }
        // Only I2C_SLAVE can meet the busy fault; the forced form binds regardless.
        if (request == I2C_SLAVE && m.faults.bind_busy) {
            trace("S d%u %02lX EBUSY", f.handle, arg);
            errno = EBUSY;
            return -1;
        }
        f.addr = unsigned(arg);
        trace("S d%u %02lX", f.handle, arg);
        return 0;
    case I2C_TENBIT:
        if (arg) {
            errno = EINVAL;
            return -1;
        }
        return 0;
    // Accepted without effect: the model neither repeats a transfer nor times one out.
    case I2C_RETRIES:
    case I2C_TIMEOUT:
        return 0;
    case I2C_FUNCS:
        *reinterpret_cast<unsigned long *>(arg) = 0x0EFF0009; // I2C, SMBus emulation
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

// ---------------------------------------------------------------- spidev

// A spidev request on an open /dev/spidev0.0 descriptor (see spidev.h).
int spi_ioctl(FakeFile &f, unsigned long request, unsigned long arg)
{
    Machine &m = *machine;
    bool fail = false;
    // Only message requests advance the count, and they do so even with no fault set, so the
    // points of spi-eio number messages and not mode or speed settings.
    if (luxbench_spi::request_name(request).rfind("MESSAGE", 0) == 0)
        fail = m.faults.spi_eio.contains(++m.spi_messages, now_us());
    std::vector<std::string> lines;
    int error = 0;
    long r = m.spi.ioctl(request, arg, fail, "d" + std::to_string(f.handle), &lines, &error);
    // The text goes through "%s" because a percent sign in it would otherwise be read as a format.
    for (const std::string &l : lines)
        trace("%s", l.c_str());
    if (r < 0)
        errno = error;
    return int(r);
}

// A spidev request on any other descriptor: the kernel has no such request
// there. Traced, since the bench's machine has no other SPI device.
int misdirected_spi_ioctl(int fd, const FakeFile *f, unsigned long request)
{
    // A descriptor of the bench is named by its handle, as elsewhere in the trace; any other file
    // has none and is shown by number, such as fd5.
    std::string who = f ? "d" + std::to_string(f->handle) : "fd" + std::to_string(fd);
    trace("%s %s ENOTTY", luxbench_spi::request_name(request).c_str(), who.c_str());
    errno = ENOTTY;
    return -1;
}

// spidev's half-duplex read and write are not played: no program here uses them.
ssize_t spi_read_write(FakeFile &f, size_t len, bool is_read)
{
    trace("%s d%u %zu EINVAL (not played)", is_read ? "read" : "write", f.handle, len);
    errno = EINVAL;
    return -1;
}

// ---------------------------------------------------------------- gpio

bool parse_kernel_int(const std::string &s, long *v)
{
    // Drops a single final newline, the one echo adds, so "24" with or without it gives 24, while
    // two newlines or a letter after the digits fail.
    std::string t = s;
    if (!t.empty() && t.back() == '\n')
        t.pop_back();
    if (t.empty())
        return false;
    char *end;
    // strtol reports overflow only through errno and leaves it alone on success, so an old value
    // must be cleared first.
    errno = 0;
    *v = strtol(t.c_str(), &end, 10);
    return *end == '\0' && errno == 0;
}

ssize_t gpio_write(FakeFile &f, const void *buf, size_t len)
{
    Machine &m = *machine;
    // buf need not end in a zero byte, so the text is built from its length before being compared
    // or parsed.
    std::string text(static_cast<const char *>(buf), len);
    std::string q = quoted(buf, len);
    int error = 0;
    const char *name = "";
    char path[40];
    long v;
    switch (f.kind) {
    case Kind::gpio_export:
    case Kind::gpio_unexport: {
        bool exp = f.kind == Kind::gpio_export;
        name = exp ? "export" : "unexport";
        // The range test comes first because the next two tests use v as an index. Exporting twice
        // gives EBUSY, and unexporting a line that is not exported gives EINVAL.
        if (!parse_kernel_int(text, &v) || v < 0 || v >= GPIO_LINES)
            error = EINVAL;
        else if (exp && m.exported[v])
            error = EBUSY;
        else if (!exp && !m.exported[v])
            error = EINVAL;
        else {
            // The line is left as an input either way, so an export after an unexport does not
            // bring back an old output setting.
            m.exported[v] = exp;
            m.output[v] = false;
        }
        break;
    }
    case Kind::gpio_direction:
        snprintf(path, sizeof path, "gpio%d/direction", f.line);
        name = path;
        // A descriptor can outlive its line: opened while exported and used after unexport, it
        // gets ENODEV.
        if (!m.exported[f.line])
            error = ENODEV;
        else if (text == "in" || text == "in\n")
            m.output[f.line] = false;
        else if (text == "out" || text == "out\n" || text == "low" || text == "low\n")
            m.output[f.line] = true, m.level[f.line] = false;
        else if (text == "high" || text == "high\n")
            m.output[f.line] = true, m.level[f.line] = true;
        else
            error = EINVAL;
        break;
    // Any nonzero number drives the line high, so "5" works like "1".
    case Kind::gpio_value:
        snprintf(path, sizeof path, "gpio%d/value", f.line);
        name = path;
        if (!m.exported[f.line])
            error = ENODEV;
        else if (!m.output[f.line])
            error = EPERM; // an input's level is not for writing
        else if (!parse_kernel_int(text, &v))
            error = EINVAL;
        else
            m.level[f.line] = v != 0;
        break;
    default:
        error = EBADF;
    }
    if (error)
        trace("G %s %s %s", name, q.c_str(), strerrorname_np(error));
    else
        trace("G %s %s", name, q.c_str());
    if (error) {
        errno = error;
        return -1;
    }
    return ssize_t(len);
}

ssize_t gpio_read(FakeFile &f, void *buf, size_t len)
{
    Machine &m = *machine;
    // Only direction and value have contents to read; the export and unexport files fail here.
    if (f.kind != Kind::gpio_direction && f.kind != Kind::gpio_value) {
        errno = EIO;
        return -1;
    }
    char path[40];
    std::string text;
    if (f.kind == Kind::gpio_direction) {
        snprintf(path, sizeof path, "gpio%d/direction", f.line);
        text = m.output[f.line] ? "out\n" : "in\n";
    } else {
        snprintf(path, sizeof path, "gpio%d/value", f.line);
        bool high;
        // As an input this line follows the sensor. Presence is refreshed first, with the index of
        // the latest transfer, because a vanish range given in time may have begun or ended since
        // then. Other lines used as inputs read low.
        if (f.line == INT_LINE && !m.output[f.line]) {
            apply_presence(m, m.transfers);
            high = m.sensor->int_high();
        } else {
            high = m.output[f.line] && m.level[f.line];
        }
        text = high ? "1\n" : "0\n";
    }
    if (!m.exported[f.line]) {
        errno = ENODEV;
        return -1;
    }
    // The offset moves on with each read, so the text is given once and then 0 for the end: for
    // "in" and its newline, reads of 2 bytes return 2, 1 and 0.
    size_t n = f.offset < text.size() ? std::min(len, text.size() - f.offset) : 0;
    memcpy(buf, text.data() + f.offset, n);
    f.offset += n;
    trace("G %s -> %s", path, quoted(buf, n).c_str());
    return ssize_t(n);
}

// ---------------------------------------------------------------- dispatch

ssize_t do_read(int fd, void *buf, size_t len)
{
    // I2C transfers do their own blocking, since they let signals in part way. The other kinds run
    // blocked from start to end, with errno kept across unblock.
    if (FakeFile *f = fake(fd)) {
        if (f->kind == Kind::i2c)
            return i2c_transfer(*f, buf, len, true);
        Blocked b;
        block_all(&b);
        ssize_t r = f->kind == Kind::spi ? spi_read_write(*f, len, true) : gpio_read(*f, buf, len);
        int e = errno;
        unblock(b);
        errno = e;
        return r;
    }
    return REAL(read)(fd, buf, len);
}

ssize_t do_write(int fd, const void *buf, size_t len)
{
    if (FakeFile *f = fake(fd)) {
        // The cast is harmless here: with is_read false, i2c_transfer only reads from the buffer.
        if (f->kind == Kind::i2c)
            return i2c_transfer(*f, const_cast<void *>(buf), len, false);
        Blocked b;
        block_all(&b);
        ssize_t r = f->kind == Kind::spi ? spi_read_write(*f, len, false) : gpio_write(*f, buf, len);
        int e = errno;
        unblock(b);
        errno = e;
        return r;
    }
    return REAL(write)(fd, buf, len);
}

} // namespace

// ---------------------------------------------------------------- entry points

LUXBENCH_API int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_common(path, flags, mode, AT_FDCWD, false);
}

LUXBENCH_API int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_common(path, flags | O_LARGEFILE, mode, AT_FDCWD, false);
}

LUXBENCH_API int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_common(path, flags, mode, dirfd, true);
}

LUXBENCH_API int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_common(path, flags | O_LARGEFILE, mode, dirfd, true);
}

// The fortified forms: called when the flags are not known at compile time.
LUXBENCH_API int __open_2(const char *path, int flags)
{
    return open_common(path, flags, 0, AT_FDCWD, false);
}

LUXBENCH_API int __open64_2(const char *path, int flags)
{
    return open_common(path, flags | O_LARGEFILE, 0, AT_FDCWD, false);
}

LUXBENCH_API int __openat_2(int dirfd, const char *path, int flags)
{
    return open_common(path, flags, 0, dirfd, true);
}

LUXBENCH_API int __openat64_2(int dirfd, const char *path, int flags)
{
    return open_common(path, flags | O_LARGEFILE, 0, dirfd, true);
}

LUXBENCH_API int close(int fd)
{
    if (fake(fd)) {
        Blocked b;
        block_all(&b);
        // Looked up again now that signals are blocked, because a handler may have closed the
        // descriptor since the first test.
        FakeFile *f = fake(fd);
        if (f && (f->kind == Kind::i2c || f->kind == Kind::spi))
            trace("C d%u", f->handle);
        // The slot is freed before the real close. Once closed, the number may be given to another
        // file, which a slot still in use would wrongly claim.
        if (f)
            f->kind = Kind::none;
        int r = REAL(close)(fd);
        int e = errno;
        unblock(b);
        errno = e;
        return r;
    }
    return REAL(close)(fd);
}

LUXBENCH_API ssize_t read(int fd, void *buf, size_t len)
{
    return do_read(fd, buf, len);
}

extern "C" [[noreturn]] void __chk_fail(void);

// Called by programs built with fortified headers, with buflen as the known size of the buffer. A
// request larger than that ends the process before any byte is read.
LUXBENCH_API ssize_t __read_chk(int fd, void *buf, size_t len, size_t buflen)
{
    if (len > buflen)
        __chk_fail();
    return do_read(fd, buf, len);
}

LUXBENCH_API ssize_t write(int fd, const void *buf, size_t len)
{
    return do_write(fd, buf, len);
}

LUXBENCH_API int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    FakeFile *f = fake(fd);
    // spidev's numbers: 'k' 0 to 5 (other drivers use 'k' above that).
    bool spi_request = _IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) <= 5 && machine;
    // A request of spidev's is taken on any descriptor, even an ordinary file, while other
    // requests are taken only on the I2C and SPI devices. So a spidev request on an I2C descriptor
    // lands in misdirected_spi_ioctl, not in i2c_ioctl.
    if ((f && (f->kind == Kind::i2c || f->kind == Kind::spi)) || spi_request) {
        Blocked b;
        block_all(&b);
        f = fake(fd);
        int r = f && f->kind == Kind::spi ? spi_ioctl(*f, request, arg)
              : spi_request               ? misdirected_spi_ioctl(fd, f, request)
                                          : i2c_ioctl(*f, request, arg);
        int e = errno;
        unblock(b);
        errno = e;
        return r;
    }
    // What remains here is a GPIO file, and those take no ioctl.
    if (f) {
        errno = ENOTTY;
        return -1;
    }
    return REAL(ioctl)(fd, request, arg);
}

// ---------------------------------------------------------------- signals

namespace {

// Run by the wrappers after the real call has succeeded, so the handler is in place when the
// SIGINT sent here arrives in unblock. Restoring the default or ignoring the signal does not count
// as registering.
void registered(int signo, bool is_handler)
{
    if (signo != SIGINT || !is_handler || !machine)
        return;
    Machine &m = *machine;
    Blocked b;
    block_all(&b);
    // Armed again on every registration, unlike the immediate signal below, which is sent once per
    // machine.
    if (m.sigint.after_register)
        arm_timer(now_us() + m.sigint.after_register_us);
    if (m.sigint.on_register && !m.register_sent) {
        m.register_sent = true;
        send_sigint("register");
    }
    unblock(b);
}

bool is_handler(sighandler_t h)
{
    return h != SIG_DFL && h != SIG_IGN && h != SIG_ERR;
}

} // namespace

LUXBENCH_API sighandler_t signal(int signo, sighandler_t handler)
{
    sighandler_t old = REAL(signal)(signo, handler);
    if (old != SIG_ERR)
        registered(signo, is_handler(handler));
    return old;
}

LUXBENCH_API sighandler_t bsd_signal(int signo, sighandler_t handler)
{
    // Goes through the wrapper above and not the C library, so the registration is noticed, and
    // noticed once.
    return signal(signo, handler);
}

LUXBENCH_API sighandler_t __sysv_signal(int signo, sighandler_t handler)
{
    // Has its own real function, because System V handlers are reset to the default once they run;
    // going through signal would lose that.
    sighandler_t old = REAL(__sysv_signal)(signo, handler);
    if (old != SIG_ERR)
        registered(signo, is_handler(handler));
    return old;
}

LUXBENCH_API int sigaction(int signo, const struct sigaction *act, struct sigaction *old)
{
    int r = REAL(sigaction)(signo, act, old);
    // A null act only asks for the current setting and registers nothing. With SA_SIGINFO the
    // handler is in sa_sigaction, so the flag alone counts as having one.
    if (r == 0 && act)
        registered(signo, (act->sa_flags & SA_SIGINFO) || is_handler(act->sa_handler));
    return r;
}

// ---------------------------------------------------------------- in-process API

bool luxbench::reset(const std::string &scenario, const std::string &faults,
                     const std::string &sigint, std::string *error)
{
    Blocked b;
    block_all(&b);
    // Descriptors of the old machine stay the caller's to close; they are
    // plain /dev/null descriptors from now on.
    auto fresh = std::make_unique<Machine>();
    // Carries the open trace over to the new machine, so one file holds the lines of successive
    // runs. The log starts empty.
    fresh->trace_fd = machine->trace_fd;
    fresh->keep_log = true;
    clock_gettime(CLOCK_MONOTONIC, &load_time);
    bool ok = configure(*fresh, scenario, faults, sigint, error);
    // The new machine is built aside and moved in only when all settings were good, so after a bad
    // one the old sensor, files and log remain in use.
    if (ok)
        *machine = std::move(*fresh);
    unblock(b);
    return ok;
}

std::vector<std::string> luxbench::take_log()
{
    Blocked b;
    block_all(&b);
    std::vector<std::string> out;
    // The swap hands the lines over and leaves the log empty, so each call returns only what was
    // logged since the one before.
    out.swap(machine->log);
    unblock(b);
    return out;
}

bool luxbench::spi_answer(const std::string &answer_text, std::string *error)
{
    luxbench_spi::Answer answer;
    // Parsed before the machine is touched, so a bad text leaves the earlier answer in use.
    if (!luxbench_spi::parse_answer(answer_text, &answer, error))
        return false;
    Blocked b;
    block_all(&b);
    machine->spi.set_answer(answer);
    unblock(b);
    return true;
}

bool luxbench::line_exported(int line)
{
    // The range is tested before the array is read, so any number may be asked about, and one
    // outside the bank is simply not exported.
    return line >= 0 && line < GPIO_LINES && machine->exported[line];
}
