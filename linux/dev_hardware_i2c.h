/*
 * I2C back-end over the Linux i2c-dev character device.
 * Also shipped alone as i2cbackend.o, so it keeps C linkage and needs
 * nothing beyond the C library. The header is plain C89 as well as C99 and
 * C++, for whatever program links the object.
 *
 * What each call does when something fails, and how a caller can tell:
 *
 * DEV_HARDWARE_I2C_begin(path)
 *     Opens path for reading and writing and stores the descriptor in
 *     hardware_i2c.fd. If the open fails it does not return: it prints
 *     "Failed to open i2c device.\n: <reason>" on standard error (perror),
 *     the line "Failed to open i2c device\r" on standard output, and ends
 *     the process with exit(1). So once it returns, hardware_i2c.fd is an
 *     open descriptor; a caller that must survive a missing bus checks the
 *     path itself first (e.g. with open or access).
 *
 * DEV_HARDWARE_I2C_setSlaveAddress(addr)
 *     Binds the 7-bit address with the non-forcing I2C_SLAVE ioctl. If the
 *     kernel refuses (a kernel driver holds the address, or no bus is
 *     open) it does not return: it prints the line "Failed to access bus."
 *     on standard output and ends the process with exit(1).
 *
 * DEV_HARDWARE_I2C_write(buf, len)
 *     One write() of len bytes: one I2C message with its own START and
 *     STOP. Returns 0 whether or not the transfer succeeded; its result is
 *     not examined. A failed transfer (no acknowledge, bus error) leaves
 *     errno set by write(). To tell, set errno to 0 before the call and
 *     test it after.
 *
 * DEV_HARDWARE_I2C_read(reg, buf, len)
 *     One write() of the register index byte, then one read() of len bytes
 *     into buf: two separate messages, no repeated START. Returns 0 whether
 *     or not either transfer succeeded. When a transfer fails, errno is set
 *     (by the write or the read) and, if the read failed, buf is left as
 *     it was: fill it before the call to see that nothing arrived. The
 *     same errno test as for write tells success from failure.
 *
 * DEV_HARDWARE_I2C_end(void)
 *     Closes hardware_i2c.fd and returns; a failing close is reported by
 *     perror on standard error ("Failed to close i2c device.\n: <reason>").
 *
 * Between begin and end the operations act on hardware_i2c.fd. Outside that
 * they touch no descriptor: end does nothing, write and read return -1
 * without setting errno, and setSlaveAddress ends the process as a refused
 * bind does.
 *
 * Errors are those of the C library's write, read and close calls; they
 * set errno only when they fail, so the errno test above holds only with
 * errno cleared before the call.
 */
#ifndef DEV_HARDWARE_I2C_H
#define DEV_HARDWARE_I2C_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int fd; /* the open bus device, from the latest begin */
} HARDWARE_I2C;

extern HARDWARE_I2C hardware_i2c;

void DEV_HARDWARE_I2C_begin(const char *i2c_device);
void DEV_HARDWARE_I2C_end(void);
void DEV_HARDWARE_I2C_setSlaveAddress(uint8_t addr);
int  DEV_HARDWARE_I2C_write(const char *buf, uint32_t len);
int  DEV_HARDWARE_I2C_read(uint8_t reg, char *buf, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif /* DEV_HARDWARE_I2C_H */
