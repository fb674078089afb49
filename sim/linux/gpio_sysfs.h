// The sysfs GPIO interface of the simulated machine: /sys/class/gpio with
// export, unexport and gpioN/direction and gpioN/value of exported lines,
// and the gpiochipN directories (label, base, ngpio) of a layout's chips,
// which a program lists and reads to find its line; or, for a kernel without
// the legacy numbering, only chipN/ (label, ngpio, export, unexport and
// gpio<offset>/ of its exported lines). Reads of the chip attributes are not
// traced.
#pragma once

#include "files.h"
#include "gpio_layouts.h"

#include <sys/types.h>

#include <cstdint>

#include <vector>

namespace luxbench_kernel {

struct Machine;

struct GpioLine {
    bool exported = false;
    bool output = false;
    bool level = false; // driven level of an output
    uint64_t group_at_us = 0; // when udev hands its files to the gpio group
};

struct GpioLines {
    const luxbench_gpio::Layout *layout = nullptr;
    std::vector<GpioLine> lines; // by sysfs number, up to the highest chip's end
    int int_line = 0;            // wired to the sensor's INT output

    GpioLines() { use(*luxbench_gpio::find_layout("")); }
    // The layout's chips, every line unexported.
    void use(const luxbench_gpio::Layout &l);
    // The line numbered n, or nullptr when no chip of the layout has it.
    GpioLine *line(long n);
};

// Whether a program that is not root may write a line's files yet: only once
// udev has handed them to the gpio group (the udev-late fault).
bool gpio_group_writable(long line);

// True when the path lies under /sys/class/gpio; fills *n.
bool gpio_node(const char *path, Node *n);

ssize_t gpio_write(FakeFile &f, const void *buf, size_t len);
ssize_t gpio_read(FakeFile &f, void *buf, size_t len);
// getdents64 on the class directory.
ssize_t gpio_list(FakeFile &f, void *buf, size_t len);

} // namespace luxbench_kernel
