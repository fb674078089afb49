// The sysfs GPIO interface of the simulated machine: /sys/class/gpio with
// export, unexport and gpioN/direction and gpioN/value of exported lines.
#pragma once

#include "files.h"

#include <sys/types.h>

#include <vector>

namespace luxbench_kernel {

struct Machine;

struct GpioLine {
    bool exported = false;
    bool output = false;
    bool level = false; // driven level of an output
};

struct GpioLines {
    std::vector<GpioLine> lines = std::vector<GpioLine>(54); // the SoC's GPIO bank
    int int_line = 4; // wired to the sensor's INT output

    // The line numbered n, or nullptr when the machine has none such.
    GpioLine *line(long n)
    {
        return n >= 0 && size_t(n) < lines.size() ? &lines[size_t(n)] : nullptr;
    }
};

// True when the path lies under /sys/class/gpio; fills *n.
bool gpio_node(const char *path, Node *n);

ssize_t gpio_write(FakeFile &f, const void *buf, size_t len);
ssize_t gpio_read(FakeFile &f, void *buf, size_t len);

} // namespace luxbench_kernel
