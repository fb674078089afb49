#include "dev_hardware_i2c.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

static_assert(I2C_SLAVE == 0x0703);

namespace {

// fd is 0 before the first begin and keeps its number after end: without
// this flag an operation out of order would act on whatever descriptor has
// that number, standard input first of all.
bool device_open;

} // namespace

extern "C" {

HARDWARE_I2C hardware_i2c;

void DEV_HARDWARE_I2C_begin(const char *i2c_device)
{
    hardware_i2c.fd = open(i2c_device, O_RDWR);
    if (hardware_i2c.fd < 0) {
        perror("Failed to open i2c device.\n");
        puts("Failed to open i2c device\r");
        exit(1);
    }
    device_open = true;
}

void DEV_HARDWARE_I2C_end(void)
{
    if (!device_open)
        return;
    device_open = false;
    if (close(hardware_i2c.fd) != 0)
        perror("Failed to close i2c device.\n");
}

void DEV_HARDWARE_I2C_setSlaveAddress(uint8_t addr)
{
    // The non-forcing request: the kernel refuses an address its own driver holds.
    if (!device_open || ioctl(hardware_i2c.fd, I2C_SLAVE, (unsigned long)addr) < 0) {
        puts("Failed to access bus.");
        exit(1);
    }
}

// i2c-dev makes each write() and read() one message with its own START and STOP.
int DEV_HARDWARE_I2C_write(const char *buf, uint32_t len)
{
    if (!device_open)
        return -1;
    (void)!write(hardware_i2c.fd, buf, len);
    return 0;
}

int DEV_HARDWARE_I2C_read(uint8_t reg, char *buf, uint32_t len)
{
    if (!device_open)
        return -1;
    char index = (char)reg;
    (void)!write(hardware_i2c.fd, &index, 1);
    (void)!read(hardware_i2c.fd, buf, len);
    return 0;
}

} // extern "C"
