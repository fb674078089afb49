// I2C back-end over the Linux i2c-dev character device.
// Also shipped alone as i2cbackend.o, so it keeps C linkage and needs
// nothing beyond the C library.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int fd;
} HARDWARE_I2C;

extern HARDWARE_I2C hardware_i2c;

// Between begin and end the operations act on hardware_i2c.fd. Outside that
// they touch no descriptor: end does nothing, write and read give -1, and a
// bind fails as a refused one does.

void DEV_HARDWARE_I2C_begin(const char *i2c_device);
void DEV_HARDWARE_I2C_end(void);
void DEV_HARDWARE_I2C_setSlaveAddress(uint8_t addr);
int  DEV_HARDWARE_I2C_write(const char *buf, uint32_t len);
int  DEV_HARDWARE_I2C_read(uint8_t reg, char *buf, uint32_t len);

#ifdef __cplusplus
}
#endif
