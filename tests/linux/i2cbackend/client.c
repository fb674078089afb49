/* A C program with its own device layer: i2cbackend.o is all it links of
 * luxmon. Opens the bus, binds the light sensor, reads its ID register,
 * writes a threshold register and closes the bus. */
#include "dev_hardware_i2c.h"

#include <stdio.h>

enum {
    SENSOR_ADDRESS = 0x29,
    COMMAND = 0xA0,  /* normal register access */
    REG_AILTL = 0x04, /* low threshold, low byte */
    REG_ID = 0x12,
};

int main(void)
{
    const char threshold[2] = {(char)(COMMAND | REG_AILTL), 0x34};
    char id = 0;

    DEV_HARDWARE_I2C_begin("/dev/i2c-1");
    if (hardware_i2c.fd < 0)
        return 2;
    DEV_HARDWARE_I2C_setSlaveAddress(SENSOR_ADDRESS);
    DEV_HARDWARE_I2C_read(COMMAND | REG_ID, &id, 1);
    DEV_HARDWARE_I2C_write(threshold, sizeof threshold);
    DEV_HARDWARE_I2C_end();
    printf("ID 0x%02X\n", (unsigned char)id);
    return 0;
}
