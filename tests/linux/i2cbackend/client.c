/* A C program with its own device layer: i2cbackend.o is all it links of
 * luxmon. Opens the bus, binds the light sensor, reads its ID register,
 * writes a threshold register and closes the bus.
 *
 * begin and setSlaveAddress end the process themselves (status 1) when the
 * bus cannot be opened or the address is refused. read and write return 0
 * whatever happened on the bus: a failed transfer shows only in errno,
 * which is cleared before each call. Such a failure ends this program with
 * status 2 and a line on standard error. */
#include "dev_hardware_i2c.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

enum {
    SENSOR_ADDRESS = 0x29,
    COMMAND = 0xA0,  /* normal register access */
    REG_AILTL = 0x04, /* low threshold, low byte */
    REG_ID = 0x12
};

static int failed(const char *what)
{
    fprintf(stderr, "client: %s: %s\n", what, strerror(errno));
    DEV_HARDWARE_I2C_end();
    return 2;
}

int main(void)
{
    const char threshold[2] = {(char)(COMMAND | REG_AILTL), 0x34};
    char id = 0;

    DEV_HARDWARE_I2C_begin("/dev/i2c-1");
    DEV_HARDWARE_I2C_setSlaveAddress(SENSOR_ADDRESS);

    errno = 0;
    DEV_HARDWARE_I2C_read(COMMAND | REG_ID, &id, 1);
    if (errno != 0)
        return failed("reading the ID register");

    errno = 0;
    DEV_HARDWARE_I2C_write(threshold, sizeof threshold);
    if (errno != 0)
        return failed("writing the low threshold");

    DEV_HARDWARE_I2C_end();
    printf("ID 0x%02X\n", (unsigned char)id);
    return 0;
}
