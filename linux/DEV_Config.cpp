#include "DEV_Config.h"

#include "dev_hardware_SPI.h"
#include "dev_hardware_i2c.h"
#include "int_line.h"
#include "stop_signals.h"
#include "sysfs_gpio.h"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

UBYTE DEV_I2C;
UBYTE DEV_SPI;

namespace {

// luxmon keeps SIGINT and SIGTERM blocked except where its handler may
// safely take the process out: inside sleeps and bus transfers, which are
// plain system calls and never in the middle of the standard library's
// output. Each window
// restores the mask it found, so callers that never block them are
// unaffected. Plain calls rather than a scope guard: the handler leaves by
// siglongjmp, which must not skip destructors.
void window_open(sigset_t *saved)
{
    sigset_t set;
    stop_signals(&set);
    sigprocmask(SIG_UNBLOCK, &set, saved);
}

void window_close(const sigset_t *saved)
{
    sigprocmask(SIG_SETMASK, saved, nullptr);
}

} // namespace

UBYTE DEV_ModuleInit(void)
{
    puts("USE_DEV_LIB \r");
    GPIO_Config();
    DEV_I2C_Init(DEV_SENSOR_BUS_ADDRESS);
    return 0;
}

void DEV_ModuleExit(void)
{
    if (DEV_I2C)
        DEV_HARDWARE_I2C_end();
    if (DEV_SPI)
        DEV_HARDWARE_SPI_end();
}

void DEV_I2C_Init(UBYTE Add)
{
    // A repeated call replaces the earlier descriptor: close it so it does not
    // linger until the process ends.
    bool reopening = DEV_I2C != 0;
    DEV_I2C = 1;
    puts("DEV I2C Device\r");
    if (reopening)
        DEV_HARDWARE_I2C_end();
    DEV_HARDWARE_I2C_begin(DEV_I2C_DEVICE);
    DEV_HARDWARE_I2C_setSlaveAddress(Add);
}

void I2C_Write_Byte(UBYTE Cmd, UBYTE value)
{
    char buf[2] = {(char)Cmd, (char)value};
    sigset_t saved;
    window_open(&saved);
    DEV_HARDWARE_I2C_write(buf, 2);
    window_close(&saved);
}

int I2C_Read_Byte(UBYTE Cmd)
{
    char buf[2] = {0, 0};
    sigset_t saved;
    window_open(&saved);
    DEV_HARDWARE_I2C_read(Cmd, buf, 1);
    window_close(&saved);
    return (UBYTE)buf[0];
}

int I2C_Read_Word(UBYTE Cmd)
{
    char buf[2] = {0, 0};
    sigset_t saved;
    window_open(&saved);
    DEV_HARDWARE_I2C_read(Cmd, buf, 2);
    window_close(&saved);
    return (UBYTE)buf[0] + 256 * (UBYTE)buf[1];
}

void DEV_SPI_Init(void)
{
    DEV_SPI = 1;
    puts("DEV SPI Device\r");
    DEV_HARDWARE_SPI_begin(DEV_SPI_DEVICE);
}

void DEV_SPI_WriteByte(UBYTE Value)
{
    DEV_HARDWARE_SPI_TransferByte(Value);
}

void DEV_SPI_Write_nByte(UBYTE *pData, UDOUBLE Len)
{
    DEV_HARDWARE_SPI_Transfer(pData, Len);
}

void DEV_Delay_ms(UDOUBLE xms)
{
    sigset_t saved;
    window_open(&saved);
    // One 1 ms sleep per round, as the delay is defined; usleep is obsolescent
    // but does exactly that, and nanosleep would change nothing here.
    for (UDOUBLE i = 0; i < xms; i++)
        usleep(1000);
    window_close(&saved);
}

void GPIO_Config(void)
{
    INT_Line_Config();
}

void DEV_GPIO_Mode(UWORD Pin, UWORD Mode)
{
    SYSFS_GPIO_Export(Pin);
    SYSFS_GPIO_Direction(Pin, Mode == 0 ? SYSFS_GPIO_IN : SYSFS_GPIO_OUT);
}

UBYTE DEV_Digital_Read(UWORD Pin)
{
    return (UBYTE)SYSFS_GPIO_Read(Pin);
}

UBYTE DEV_Sensor_INT_Read(void)
{
    return (UBYTE)INT_Line_Read();
}

void DEV_Digital_Write(UWORD Pin, UBYTE Value)
{
    SYSFS_GPIO_Write(Pin, Value);
}
