#include "files.h"

#include "machine.h"
#include "real_libc.h"
#include "spidev_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

namespace luxbench_kernel {

FakeFile *fake(int fd)
{
    if (fd < 0 || !machine)
        return nullptr;
    for (FakeFile &f : machine->files)
        if (f.kind != Kind::none && f.fd == fd)
            return &f;
    return nullptr;
}

Node classify(const char *path)
{
    Node n;
    // The first parser that claims the path wins; if none does, the node stays not ours.
    if (path && !i2c_node(path, &n) && !spi_node(path, &n))
        gpio_node(path, &n);
    return n;
}

int fake_open(const Node &n, int flags)
{
    Machine &m = *machine;
    int acc = flags & O_ACCMODE;
    int error = n.error;
    if (!error && (n.kind == Kind::gpio_export || n.kind == Kind::gpio_unexport) &&
        acc != O_WRONLY)
        error = EACCES; // write-only attributes
    if (!error && n.kind == Kind::gpio_chip_attr && acc != O_RDONLY)
        error = EACCES; // read-only attributes
    if (!error && n.kind == Kind::gpio_dir && acc != O_RDONLY)
        error = EISDIR;
    // Root's, mode 0644, until udev hands them to the gpio group.
    if (!error && (n.kind == Kind::gpio_direction || n.kind == Kind::gpio_value) &&
        acc != O_RDONLY && !gpio_group_writable(n.line))
        error = EACCES;
    if (error && n.quiet) {
        errno = error;
        return -1;
    }
    if (error) {
        if (n.kind == Kind::i2c || n.kind == Kind::spi || strncmp(n.name, "/dev/", 5) == 0)
            trace("O %s %s", n.name, strerrorname_np(error));
        else
            trace("G open %s %s", n.name, strerrorname_np(error));
        errno = error;
        return -1;
    }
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
    slot->fd = fd;
    slot->kind = n.kind;
    slot->line = n.line;
    slot->attr = n.attr;
    slot->chip = n.chip;
    if (n.kind == Kind::i2c || n.kind == Kind::spi) {
        slot->handle = m.next_handle++;
        trace("O %s d%u", n.name, slot->handle);
    }
    return fd;
}

} // namespace luxbench_kernel
