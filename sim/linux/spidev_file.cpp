#include "spidev_file.h"

#include "machine.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

namespace luxbench_kernel {

bool spi_node(const char *path, Node *n)
{
    if (strncmp(path, "/dev/spidev", 11) != 0)
        return false;
    n->ours = true;
    n->kind = Kind::spi;
    n->name = path;
    if (strcmp(path, "/dev/spidev0.0") != 0 || machine->faults.spi_nodev)
        n->error = ENOENT;
    return true;
}

int spi_ioctl(FakeFile &f, unsigned long request, unsigned long arg)
{
    Machine &m = *machine;
    bool fail = false;
    if (luxbench_spi::request_name(request).rfind("MESSAGE", 0) == 0)
        fail = m.faults.spi_eio.contains(++m.spi_messages, now_us());
    std::vector<std::string> lines;
    int error = 0;
    long r = m.spi.ioctl(request, arg, fail, "d" + std::to_string(f.handle), &lines, &error);
    for (const std::string &l : lines)
        trace("%s", l.c_str());
    if (r < 0)
        errno = error;
    return int(r);
}

// The kernel has no such request there. Traced, since the bench's machine
// has no other SPI device.
int misdirected_spi_ioctl(int fd, const FakeFile *f, unsigned long request)
{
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

} // namespace luxbench_kernel
