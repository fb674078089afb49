// The device files of the simulated machine: what a path means there, and
// the table of descriptors the bench answers for.
#pragma once

#include <stddef.h>

namespace luxbench_kernel {

enum class Kind {
    none, i2c, spi, gpio_export, gpio_unexport, gpio_direction, gpio_value,
    gpio_dir,       // /sys/class/gpio itself, opened to list it
    gpio_chip_attr, // gpiochipN/label, base or ngpio; chipN/label or ngpio
};

struct FakeFile {
    int fd = -1;
    Kind kind = Kind::none;
    int line = 0;        // a gpioN's N; a chip attribute's chip index
    int chip = -1;       // the layout's chip whose chip<N>/ holds the file; -1: legacy
    int attr = 0;        // which chip attribute
    unsigned handle = 0; // dN of the trace
    unsigned addr = 0;   // i2c-dev client address, 0 until bound
    size_t offset = 0;   // sysfs read position; entries listed so far
};

// What a path means on the simulated machine.
struct Node {
    bool ours = false; // not a real file: the bench answers
    int error = 0;     // open fails with this
    Kind kind = Kind::none;
    int line = 0;
    int attr = 0;
    int chip = -1;
    bool quiet = false; // the chip directories: opens are not traced
    const char *name = "";
};

// The bench's file behind a descriptor, or nullptr for a real one.
FakeFile *fake(int fd);
Node classify(const char *path);
// Opens a node of ours; -1 with errno set when it fails.
int fake_open(const Node &n, int flags);

} // namespace luxbench_kernel
