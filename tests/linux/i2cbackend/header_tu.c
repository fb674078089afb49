/* The back-end's header alone, in a translation unit of the language a
 * client may write in: every declaration used, nothing else included. */
#include "dev_hardware_i2c.h"

typedef void (*begin_fn)(const char *);
typedef void (*end_fn)(void);
typedef void (*bind_fn)(uint8_t);
typedef int (*write_fn)(const char *, uint32_t);
typedef int (*read_fn)(uint8_t, char *, uint32_t);

int header_tu_uses(void);

int header_tu_uses(void)
{
    begin_fn begin = DEV_HARDWARE_I2C_begin;
    end_fn end = DEV_HARDWARE_I2C_end;
    bind_fn bind = DEV_HARDWARE_I2C_setSlaveAddress;
    write_fn write_op = DEV_HARDWARE_I2C_write;
    read_fn read_op = DEV_HARDWARE_I2C_read;
    HARDWARE_I2C *state = &hardware_i2c;

    return begin != 0 && end != 0 && bind != 0 && write_op != 0 && read_op != 0 && state->fd >= 0;
}
