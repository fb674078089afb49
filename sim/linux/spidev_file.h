// /dev/spidev0.0 on the simulated machine: the descriptor side of the SPI
// device (spidev.h plays the requests).
#pragma once

#include "files.h"

#include <sys/types.h>

namespace luxbench_kernel {

// True when the path is spidev's; fills *n.
bool spi_node(const char *path, Node *n);

// A spidev request on an open /dev/spidev0.0 descriptor.
int spi_ioctl(FakeFile &f, unsigned long request, unsigned long arg);
// A spidev request on any other descriptor (f: one of ours, or nullptr).
int misdirected_spi_ioctl(int fd, const FakeFile *f, unsigned long request);
ssize_t spi_read_write(FakeFile &f, size_t len, bool is_read);

} // namespace luxbench_kernel
