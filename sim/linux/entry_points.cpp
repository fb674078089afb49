// The C library's entry points the bench interposes, and their dispatch to
// the simulated machine's devices; the library's load and exit, and its
// in-process interface (kernel_api.h).
#undef _FORTIFY_SOURCE

#include "kernel_api.h"
#include "machine.h"
#include "options.h"
#include "real_libc.h"
#include "spidev_file.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

// The C linkage keeps each name exactly as programs import it, and default visibility exports it,
// so the dynamic loader can bind a program's calls here instead of to the C library.
#define LUXBENCH_API extern "C" __attribute__((visibility("default")))

using namespace luxbench_kernel;

namespace {

// An unset variable and an empty one both come back as an empty string, so callers need only one
// test.
std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

[[noreturn]] void refuse_at_load(int status, const std::string &why)
{
    // The message goes out by raw system call because write is interposed in this very library and
    // the machine may not exist yet. _exit then skips the destructors, on_unload among them, which
    // would dereference a machine that is still null when the handshake refuses.
    std::string msg = "luxbench: " + why + "\n";
    (void)!syscall(SYS_write, 2, msg.data(), msg.size());
    _exit(status);
}

// The runner's handshake: it names the file it checked by device and inode,
// and the library that loaded must be that file (not another one of the
// same name found first on the loader's search path).
void check_handshake()
{
    // Without an identity in the environment there is nothing to compare, and the library loads
    // unchecked.
    std::string want = env("LUXBENCH_KERNEL_ID");
    if (want.empty())
        return;
    Dl_info info{};
    struct stat st {};
    // dladdr on one of this library's own functions yields the path the loader really used, and
    // stat turns it into the pair the runner sent, written in decimal as device:inode, for example
    // 2049:131.
    if (!dladdr(reinterpret_cast<void *>(&check_handshake), &info) || !info.dli_fname ||
        stat(info.dli_fname, &st) != 0)
        refuse_at_load(3, "cannot find the bench library's own file");
    std::string got = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    if (got != want)
        refuse_at_load(3, std::string("another bench library loaded (") + info.dli_fname +
                              "), not the one checked");
}

__attribute__((constructor)) void on_load()
{
    check_handshake();
    restart_clock();
    machine = new Machine;
    Machine &m = *machine;
    std::string error;
    luxbench_spi::Answer answer;
    if (!configure(m, env("LUXBENCH_SCENARIO"), env("LUXBENCH_FAULTS"), env("LUXBENCH_SIGINT"),
                   env("LUXBENCH_GPIO_LAYOUT"), &error) ||
        !luxbench_options::parse_answer(env("LUXBENCH_SPI_ANSWER"), &answer, &error) ||
        !luxbench_options::parse_signal(env("LUXBENCH_SIGNAL"), &m.signo, &error))
        refuse_at_load(125, error);
    m.spi.set_answer(answer);
    // The runner's descriptor, when it gives one, is the file it checked,
    // wherever this process now stands and whatever the name is now.
    std::string path = env("LUXBENCH_TRACE"), fd = env("LUXBENCH_TRACE_FD");
    if (!fd.empty() ? !adopt_trace(&m.trace, fd, path, &error)
                    : !path.empty() && !open_trace(&m.trace, path, &error))
        refuse_at_load(125, error);
    arm_load_instants(m);
}

// Lists the I2C and SPI handles the program left open. close sets a slot's kind to none, so closed
// files drop out by themselves: with handles 3 and 5 still open the line is "EXIT open d3 d5".
__attribute__((destructor)) void on_unload()
{
    Machine &m = *machine;
    std::string open;
    for (const FakeFile &f : m.files)
        if (f.kind == Kind::i2c || f.kind == Kind::spi)
            open += " d" + std::to_string(f.handle);
    trace("EXIT open%s", open.empty() ? " none" : open.c_str());
}

// Every open variant ends here. Only an absolute path can name a simulated file, for which dirfd
// has no meaning; relative paths, null, and calls made before on_load has created the machine go
// straight to the C library.
int open_common(const char *path, int flags, mode_t mode, int dirfd, bool at)
{
    Node n;
    if (path && path[0] == '/' && machine) {
        Blocked b;
        block_all(&b);
        n = classify(path);
        int r = -1, e = 0;
        if (n.ours) {
            r = fake_open(n, flags);
            e = errno;
        }
        // errno was saved first because unblock may change it. The section also ends before the
        // real open below, which can wait, for instance on a FIFO.
        unblock(b);
        if (n.ours) {
            errno = e;
            return r;
        }
    }
    return at ? REAL(openat)(dirfd, path, flags, mode) : REAL(open)(path, flags, mode);
}

mode_t mode_arg(int flags, va_list ap)
{
    // The variadic mode may be read only if the caller passed one. O_TMPFILE shares a bit with
    // O_DIRECTORY, so the whole mask is compared; testing for any common bit would read a missing
    // argument on a plain directory open.
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
        return mode_t(va_arg(ap, unsigned));
    return 0;
}

// Serves both read and __read_chk. The I2C case leaves errno and blocking to i2c_transfer; the
// others run inside block_all, with errno carried across unblock.
ssize_t do_read(int fd, void *buf, size_t len)
{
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
        // i2c_transfer takes one pointer type for both directions, hence the cast; the final false
        // marks the buffer as the source.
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

// Callers come here only after the real registration succeeded. Just the machine's configured
// signal counts, and resetting it to default or ignore is not a handler.
void registered(int signo, bool is_handler)
{
    if (!machine || signo != machine->signo || !is_handler)
        return;
    Blocked b;
    block_all(&b);
    sigint_handler_set(*machine);
    unblock(b);
}

bool is_handler(sighandler_t h)
{
    return h != SIG_DFL && h != SIG_IGN && h != SIG_ERR;
}

} // namespace

// ---------------------------------------------------------------- files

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
    // The real call is plain open, so O_LARGEFILE has to carry what the 64-bit name promised.
    return open_common(path, flags | O_LARGEFILE, mode, AT_FDCWD, false);
}

LUXBENCH_API int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    // The true makes a relative path resolve against dirfd through the real openat rather than the
    // current directory.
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
    // These forms have no mode argument, so 0 is passed on.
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
        // The slot is looked up again inside the section, since it may have changed after the
        // first test. It is freed before the real close, so that a reused descriptor number cannot
        // match a stale entry; the real close is still needed to release the /dev/null descriptor
        // behind it.
        FakeFile *f = fake(fd);
        if (f && (f->kind == Kind::i2c || f->kind == Kind::spi))
            trace("C d%u", f->handle);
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

// How a program lists /sys/class/gpio without the C library's heap.
LUXBENCH_API ssize_t getdents64(int fd, void *buf, size_t len)
{
    if (fake(fd)) {
        Blocked b;
        block_all(&b);
        FakeFile *f = fake(fd);
        ssize_t r = -1;
        // The slot can be gone by this second lookup, and the call then fails as on a closed
        // descriptor.
        if (f)
            r = gpio_list(*f, buf, len);
        else
            errno = EBADF;
        int e = errno;
        unblock(b);
        errno = e;
        return r;
    }
    return REAL(getdents64)(fd, buf, len);
}

extern "C" [[noreturn]] void __chk_fail(void);

LUXBENCH_API ssize_t __read_chk(int fd, void *buf, size_t len, size_t buflen)
{
    // buflen is the buffer's size as known at compile time; a longer read ends the program before
    // anything is copied or a simulated read is counted.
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
    // A spidev request is caught on whatever descriptor it arrives, real files included, so that a
    // call sent to the wrong file is noticed instead of reaching the kernel.
    if ((f && (f->kind == Kind::i2c || f->kind == Kind::spi)) || spi_request) {
        Blocked b;
        block_all(&b);
        f = fake(fd);
        // The order decides: an SPI file takes all its requests, even foreign ones; then a spidev
        // request on anything else is misdirected, with f null for a real descriptor; the rest
        // goes to i2c_ioctl.
        int r = f && f->kind == Kind::spi ? spi_ioctl(*f, request, arg)
              : spi_request               ? misdirected_spi_ioctl(fd, f, request)
                                          : i2c_ioctl(*f, request, arg);
        int e = errno;
        unblock(b);
        errno = e;
        return r;
    }
    // What remains of the simulated files are the GPIO ones, and sysfs attributes accept no ioctl.
    if (f) {
        errno = ENOTTY;
        return -1;
    }
    return REAL(ioctl)(fd, request, arg);
}

// ---------------------------------------------------------------- signals

LUXBENCH_API sighandler_t signal(int signo, sighandler_t handler)
{
    // The real call comes first, so the machine hears of a handler only once it is installed.
    sighandler_t old = REAL(signal)(signo, handler);
    if (old != SIG_ERR)
        registered(signo, is_handler(handler));
    return old;
}

LUXBENCH_API sighandler_t bsd_signal(int signo, sighandler_t handler)
{
    // Goes through signal above, which reports the registration once.
    return signal(signo, handler);
}

LUXBENCH_API sighandler_t __sysv_signal(int signo, sighandler_t handler)
{
    sighandler_t old = REAL(__sysv_signal)(signo, handler);
    if (old != SIG_ERR)
        registered(signo, is_handler(handler));
    return old;
}

LUXBENCH_API int sigaction(int signo, const struct sigaction *act, struct sigaction *old)
{
    int r = REAL(sigaction)(signo, act, old);
    // A null act only queries. With SA_SIGINFO the function sits in sa_sigaction, so the flag
    // alone counts as a handler and sa_handler is not consulted.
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
    // The new machine is built aside and takes over the open trace, so a refused configuration
    // leaves the current machine in place.
    fresh->trace.fd = machine->trace.fd;
    fresh->trace.path = machine->trace.path;
    fresh->trace.keep_log = true;
    restart_clock();
    bool ok = configure(*fresh, scenario, faults, sigint, "", error);
    // Moved into the existing object, so the address held in machine stays the same.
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
    // Swapping empties the machine's log, so each line is handed out once.
    out.swap(machine->trace.log);
    unblock(b);
    return out;
}

bool luxbench::spi_answer(const std::string &answer_text, std::string *error)
{
    luxbench_spi::Answer answer;
    // Parsed into a local first: bad text returns false and leaves the machine's answer as it was.
    if (!luxbench_options::parse_answer(answer_text, &answer, error))
        return false;
    Blocked b;
    block_all(&b);
    machine->spi.set_answer(answer);
    unblock(b);
    return true;
}

bool luxbench::gpio_layout(const std::string &name, std::string *error)
{
    const luxbench_gpio::Layout *layout = nullptr;
    if (!luxbench_options::parse_gpio_layout(name, &layout, error))
        return false;
    Blocked b;
    block_all(&b);
    set_gpio_layout(*machine, *layout);
    unblock(b);
    return true;
}

bool luxbench::line_exported(int line)
{
    // Takes the number in sysfs numbering, not an offset: GPIO 4 of the pi4 layout is 516. A
    // number that belongs to no chip gives false.
    GpioLine *l = machine->gpio.line(line);
    return l && l->exported;
}
