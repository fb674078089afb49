#include "sysfs_gpio.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr int PATH_LIMIT = 60;
constexpr const char *GPIO_CLASS = "/sys/class/gpio";
// Bound for the numbers in chip attributes and entry names; far above any
// line number the kernel hands out.
constexpr long COUNT_LIMIT = 1000000;

// The value of the decimal digits at the start of text, 0 if there are none;
// *end is set past the last digit. Numbers beyond limit give -1.
long decimal_prefix(const char *text, long limit, const char **end)
{
    long value = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        if (value > limit) {
            value = -1;
            break;
        }
    }
    *end = p;
    return value;
}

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
    ssize_t written = write(fd, buffer, (size_t)len);
    int error = errno;
    close(fd);
    errno = error;
    return written < 0 ? -1 : 0;
}

// Formats a per-line file path; false if it does not fit.
bool line_path(char (&path)[PATH_LIMIT], int Pin, const char *leaf)
{
    int len = snprintf(path, sizeof path, "%s/gpio%d/%s", GPIO_CLASS, Pin, leaf);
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
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    close(fd);
    return 0;
}

// Reads one attribute of the class directory's entry `entry` into text, as a
// string without its line feed; false if the file cannot be read.
bool read_attribute(const char *entry, const char *leaf, char *text, size_t size)
{
    char path[PATH_LIMIT];
    int len = snprintf(path, sizeof path, "%s/%s/%s", GPIO_CLASS, entry, leaf);
    if (len <= 0 || len >= PATH_LIMIT)
        return false;
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    ssize_t got = read(fd, text, size - 1);
    close(fd);
    if (got <= 0)
        return false;
    text[got] = '\0';
    if (text[got - 1] == '\n')
        text[got - 1] = '\0';
    return true;
}

// base and ngpio hold a decimal number and a line feed.
bool read_count(const char *entry, const char *leaf, int *value)
{
    char text[12];
    if (!read_attribute(entry, leaf, text, sizeof text))
        return false;
    const char *end;
    long v = decimal_prefix(text, COUNT_LIMIT, &end);
    if (v < 0 || end == text || *end != '\0')
        return false;
    *value = (int)v;
    return true;
}

bool read_chip(const char *entry, SYSFS_GPIO_CHIP *chip)
{
    return read_attribute(entry, "label", chip->label, sizeof chip->label) &&
           read_count(entry, "base", &chip->base) && read_count(entry, "ngpio", &chip->ngpio);
}

bool is_chip_entry(const char *name)
{
    constexpr char prefix[] = "gpiochip";
    if (strncmp(name, prefix, sizeof prefix - 1) != 0)
        return false;
    const char *end;
    const char *digits = name + sizeof prefix - 1;
    return decimal_prefix(digits, COUNT_LIMIT, &end) >= 0 && end != digits &&
           *end == '\0';
}

bool label_listed(const char *label, const char *const *labels)
{
    for (; *labels; labels++)
        if (strcmp(label, *labels) == 0)
            return true;
    return false;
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
    int error = errno;
    close(fd);
    if (got < 0) {
        errno = error;
        return -1;
    }
    value[got] = '\0';
    // The kernel writes one digit and a line feed; text without leading
    // digits reads as 0, as atoi would have it.
    const char *end;
    return (int)decimal_prefix(value, SYSFS_GPIO_LINE_MAX, &end);
}

int SYSFS_GPIO_Find_Chip(const char *const *labels, SYSFS_GPIO_CHIP *chip)
{
    int dir = open(GPIO_CLASS, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    // Records are 8-byte aligned; a buffer this size holds a dozen of them, and
    // a longer listing takes several reads.
    alignas(struct dirent64) char records[512];
    int found = -1;
    ssize_t got;
    while (found != 0 && (got = getdents64(dir, records, sizeof records)) > 0) {
        for (ssize_t at = 0; at < got && found != 0;) {
            const struct dirent64 *entry = reinterpret_cast<const struct dirent64 *>(records + at);
            if (entry->d_reclen == 0)
                break;
            at += entry->d_reclen;
            if (is_chip_entry(entry->d_name) && read_chip(entry->d_name, chip) &&
                label_listed(chip->label, labels))
                found = 0;
        }
    }
    close(dir);
    return found;
}
