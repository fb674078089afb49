// i2c-dev on the simulated machine: /dev/i2c-1 with the sensor model on it.
#pragma once

#include "files.h"
#include "measurement_cycle.h"

#include <sys/types.h>

#include <cstdint>

namespace luxbench_kernel {

struct Machine;

struct I2cBus {
    uint64_t transfers = 0;     // every read or write on an i2c descriptor
    uint8_t last_cmd = 0;       // command byte of the latest write
    sim::CycleCounter counter;  // every write the program made, failed or not
    bool forced_absent = false; // the vanish fault holds the sensor off the bus
};

// True when the path is i2c-dev's; fills *n.
bool i2c_node(const char *path, Node *n);

// One read(2) or write(2): one I2C message to the bound address.
ssize_t i2c_transfer(FakeFile &f, void *buf, size_t len, bool is_read);
int i2c_ioctl(FakeFile &f, unsigned long request, unsigned long arg);

// The vanish fault at transfer `xfer` and now.
void apply_presence(Machine &m, uint64_t xfer);

} // namespace luxbench_kernel
