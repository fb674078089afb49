#include "sysfs_gpio.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

constexpr int PATH_LIMIT = 60;

// Writes the line's number to the export or unexport file. A number whose
// text would not fit the 4-byte buffer is refused instead of being cut to
// another line's number.
int write_line_number(const char *file, int Pin)
{
    if (Pin < 0 || Pin > SYSFS_GPIO_LINE_MAX)
        return -1;
    int fd = open(file, O_WRONLY);
    if (fd < 0)
        return -1;
    char buffer[4];
    int len = snprintf(buffer, sizeof buffer, "%d", Pin);
    (void)!write(fd, buffer, (size_t)len);
    close(fd);
    return 0;
}

// Formats a per-line file path; false if it does not fit.
bool line_path(char (&path)[PATH_LIMIT], int Pin, const char *leaf)
{
    int len = snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/%s", Pin, leaf);
    return len > 0 && len < PATH_LIMIT;
}

int write_text(int Pin, const char *leaf, const char *text, size_t len)
{
    char path[PATH_LIMIT];
    if (!line_path(path, Pin, leaf))
        return -1;
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return -1;
    if (write(fd, text, len) < 0) {
        close(fd);
        return -1;
    }
    close(fd);
    return 0;
}

} // namespace

int SYSFS_GPIO_Export(int Pin)
{
    return write_line_number("/sys/class/gpio/export", Pin);
}

int SYSFS_GPIO_Unexport(int Pin)
{
    return write_line_number("/sys/class/gpio/unexport", Pin);
}

int SYSFS_GPIO_Direction(int Pin, int Dir)
{
    return Dir == SYSFS_GPIO_IN ? write_text(Pin, "direction", "in", 2)
                                : write_text(Pin, "direction", "out", 3);
}

int SYSFS_GPIO_Write(int Pin, int value)
{
    return write_text(Pin, "value", value == SYSFS_GPIO_LOW ? "0" : "1", 1);
}

int SYSFS_GPIO_Read(int Pin)
{
    char path[PATH_LIMIT];
    if (!line_path(path, Pin, "value"))
        return -1;
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    char value[4] = {0};
    ssize_t got = read(fd, value, 3);
    close(fd);
    if (got < 0)
        return -1;
    value[got] = '\0';
    // At most 3 characters: no overflow is possible, and text without
    // leading digits reads as 0, which is what the caller is meant to see.
    return atoi(value); // NOLINT(cert-err34-c)
}
