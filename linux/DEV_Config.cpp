#include "DEV_Config.h"

#include "dev_hardware_SPI.h"
#include "dev_hardware_i2c.h"
#include "stop_signals.h"
#include "sysfs_gpio.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

UBYTE DEV_I2C;
UBYTE DEV_SPI;
UWORD DEV_INT_Line = DEV_GPIO_NO_LINE;

namespace {

// Labels of the GPIO chip that drives the 40-pin header: Pi 0-3, Pi 4, and
// the RP1 south bridge of the Pi 5. Since Linux 6.6 their lines no longer
// start at sysfs number 0.
const char *const HEADER_CHIP_LABELS[] = {"pinctrl-bcm2835", "pinctrl-bcm2711", "pinctrl-rp1",
                                          nullptr};

// How the INT line's number was found, for the one report about it.
enum class Origin { fixed, as_is, chip, not_on_chip };
Origin int_line_origin;
SYSFS_GPIO_CHIP header_chip;
bool int_line_reported;
bool int_line_read_once;

// One line on standard error, at most once per run: the INT line cannot be
// used: why, and the system's error text if error is set. The program goes
// on, and every read that fails reports INT 1.
void report_int_line(const char *why, int error)
{
    if (int_line_reported)
        return;
    int_line_reported = true;
    const char *sep = error ? ": " : "";
    const char *text = error ? strerror(error) : "";
    const SYSFS_GPIO_CHIP &c = header_chip;
    switch (int_line_origin) {
    case Origin::fixed:
        (void)fprintf(stderr, "luxmon: INT line sysfs GPIO %d (fixed at build time): %s%s%s\n",
                      DEV_INT_SYSFS_GPIO, why, sep, text);
        break;
    case Origin::as_is:
        (void)fprintf(stderr,
                      "luxmon: INT line GPIO %d (sysfs GPIO %d, no Raspberry Pi GPIO chip found): "
                      "%s%s%s\n",
                      DEV_INT_GPIO, DEV_INT_GPIO, why, sep, text);
        break;
    case Origin::chip:
        (void)fprintf(stderr, "luxmon: INT line GPIO %d (sysfs GPIO %d = %s base %d + %d): %s%s%s\n",
                      DEV_INT_GPIO, c.base + DEV_INT_GPIO, c.label, c.base, DEV_INT_GPIO, why, sep,
                      text);
        break;
    case Origin::not_on_chip:
        (void)fprintf(stderr, "luxmon: INT line GPIO %d: %s (base %d) has lines 0 to %d only\n",
                      DEV_INT_GPIO, c.label, c.base, c.ngpio - 1);
        break;
    }
}

// The INT line's sysfs number, or DEV_GPIO_NO_LINE (reported) if the header
// chip has no such line.
UWORD find_int_line(void)
{
    if (DEV_INT_SYSFS_GPIO >= 0) {
        int_line_origin = Origin::fixed;
        return (UWORD)DEV_INT_SYSFS_GPIO;
    }
    if (SYSFS_GPIO_Find_Chip(HEADER_CHIP_LABELS, &header_chip) != 0) {
        int_line_origin = Origin::as_is;
        return (UWORD)DEV_INT_GPIO;
    }
    if (DEV_INT_GPIO >= header_chip.ngpio) {
        int_line_origin = Origin::not_on_chip;
        report_int_line(nullptr, 0);
        return DEV_GPIO_NO_LINE;
    }
    int_line_origin = Origin::chip;
    int line = header_chip.base + DEV_INT_GPIO;
    if (line > SYSFS_GPIO_LINE_MAX) {
        report_int_line("above 999, the highest number luxmon can export", 0);
        return DEV_GPIO_NO_LINE;
    }
    return (UWORD)line;
}

// luxmon keeps SIGINT and SIGTERM blocked except where its handler may
// safely take the process out: inside sleeps and bus transfers, which are plain system calls
// and never in the middle of the standard library's output. Each window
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

namespace {

// Export, then the direction; the export's result, with its errno.
int gpio_mode(UWORD Pin, UWORD Mode, int *export_error)
{
    int exported = SYSFS_GPIO_Export(Pin);
    *export_error = errno;
    SYSFS_GPIO_Direction(Pin, Mode == 0 ? SYSFS_GPIO_IN : SYSFS_GPIO_OUT);
    return exported;
}

} // namespace

void GPIO_Config(void)
{
    int_line_reported = false;
    int_line_read_once = false;
    DEV_INT_Line = find_int_line();
    if (DEV_INT_Line == DEV_GPIO_NO_LINE)
        return;
    int error;
    // EBUSY: left exported by an earlier run, which is as good.
    if (gpio_mode(DEV_INT_Line, 0, &error) != 0 && error != EBUSY) {
        if (error == ENOENT)
            report_int_line("no /sys/class/gpio/export (a kernel without sysfs GPIO)", 0);
        else
            report_int_line("export refused", error);
    }
}

void DEV_GPIO_Mode(UWORD Pin, UWORD Mode)
{
    int error;
    gpio_mode(Pin, Mode, &error);
}

UBYTE DEV_Digital_Read(UWORD Pin)
{
    return (UBYTE)SYSFS_GPIO_Read(Pin);
}

UBYTE DEV_Sensor_INT_Read(void)
{
    if (DEV_INT_Line == DEV_GPIO_NO_LINE)
        return 255;
    int level = SYSFS_GPIO_Read(DEV_INT_Line);
    // Checked on the first read, in the first cycle, rather than right after
    // the export: udev hands a new line's files to the gpio group a moment
    // after the export, and a read straight away could fail where this one
    // does not.
    if (!int_line_read_once && level < 0)
        report_int_line("its value file cannot be read", errno);
    int_line_read_once = true;
    return (UBYTE)level;
}

void DEV_Digital_Write(UWORD Pin, UBYTE Value)
{
    SYSFS_GPIO_Write(Pin, Value);
}
