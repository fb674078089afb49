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

// Writes the line's number to an export or unexport file. A number whose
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

// The folder that holds a line's gpio<N>/: the class folder itself for the
// legacy numbering (chip < 0), chip<N>/ otherwise.
bool line_folder(char (&path)[PATH_LIMIT], int chip)
{
    int len = chip < 0 ? snprintf(path, sizeof path, "%s", GPIO_CLASS)
                       : snprintf(path, sizeof path, "%s/chip%d", GPIO_CLASS, chip);
    return len > 0 && len < PATH_LIMIT;
}

// Formats a per-line file path; false if it does not fit.
bool line_path(char (&path)[PATH_LIMIT], int chip, int Pin, const char *leaf)
{
    char folder[PATH_LIMIT];
    if (!line_folder(folder, chip))
        return false;
    int len = snprintf(path, sizeof path, "%s/gpio%d/%s", folder, Pin, leaf);
    return len > 0 && len < PATH_LIMIT;
}

int export_at(int chip, int Pin, const char *leaf)
{
    char folder[PATH_LIMIT], file[PATH_LIMIT];
    if (!line_folder(folder, chip))
        return -1;
    int len = snprintf(file, sizeof file, "%s/%s", folder, leaf);
    if (len <= 0 || len >= PATH_LIMIT)
        return -1;
    return write_line_number(file, Pin);
}

int write_text(int chip, int Pin, const char *leaf, const char *text, size_t len)
{
    char path[PATH_LIMIT];
    if (!line_path(path, chip, Pin, leaf))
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

int direction(int chip, int Pin, int Dir)
{
    return Dir == SYSFS_GPIO_IN ? write_text(chip, Pin, "direction", "in", 2)
                                : write_text(chip, Pin, "direction", "out", 3);
}

int read_level(int chip, int Pin)
{
    char path[PATH_LIMIT];
    if (!line_path(path, chip, Pin, "value"))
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

// Reads one attribute of the class directory's entry `entry` into text, as a
// string without its line feed: 0, or errno when the file cannot be opened
// or read, or EOVERFLOW when it holds more than text can take.
int read_attribute(const char *entry, const char *leaf, char *text, size_t size)
{
    char path[PATH_LIMIT];
    int len = snprintf(path, sizeof path, "%s/%s/%s", GPIO_CLASS, entry, leaf);
    if (len <= 0 || len >= PATH_LIMIT)
        return ENAMETOOLONG;
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return errno;
    // One byte more than text keeps: a file that fills it was cut.
    ssize_t got = read(fd, text, size);
    int error = errno;
    close(fd);
    if (got < 0)
        return error;
    if ((size_t)got == size)
        return EOVERFLOW;
    text[got] = '\0';
    if (got > 0 && text[got - 1] == '\n')
        text[got - 1] = '\0';
    return 0;
}

// base and ngpio hold a decimal number and a line feed: 0 with *value set,
// errno when unreadable, or -1 when the text is no such number.
int read_count(const char *entry, const char *leaf, int *value)
{
    // Room for any int the kernel prints, its line feed, and zeros ahead of it.
    char text[24] = {0};
    if (int error = read_attribute(entry, leaf, text, sizeof text - 1))
        return error;
    const char *end;
    long v = decimal_prefix(text, COUNT_LIMIT, &end);
    if (v < 0 || end == text || *end != '\0')
        return -1;
    *value = (int)v;
    return 0;
}

// The N of a class entry named prefix<N>, or -1.
long entry_number(const char *name, const char *prefix)
{
    size_t n = strlen(prefix);
    if (strncmp(name, prefix, n) != 0)
        return -1;
    const char *end;
    const char *digits = name + n;
    long v = decimal_prefix(digits, COUNT_LIMIT, &end);
    return end != digits && *end == '\0' ? v : -1;
}

bool label_listed(const char *label, const char *const *labels)
{
    for (; *labels; labels++)
        if (strcmp(label, *labels) == 0)
            return true;
    return false;
}

// Reads a chip entry whose label is listed. False when it is not a listed
// chip, or when a number cannot be read (then *unreadable says which, if it
// is the first such chip).
bool read_listed_chip(const char *entry, bool legacy, const char *const *labels,
                      SYSFS_GPIO_CHIP *chip, SYSFS_GPIO_UNREADABLE *unreadable)
{
    SYSFS_GPIO_CHIP c{};
    if (read_attribute(entry, "label", c.label, sizeof c.label) != 0 ||
        !label_listed(c.label, labels))
        return false;
    c.base = -1;
    c.n = legacy ? -1 : (int)entry_number(entry, "chip");
    const char *attribute = "ngpio";
    int error = legacy ? read_count(entry, attribute = "base", &c.base) : 0;
    if (error == 0)
        error = read_count(entry, attribute = "ngpio", &c.ngpio);
    if (error != 0) {
        if (unreadable->entry[0] == '\0') {
            // Entry names are "gpiochip<N>" or "chip<N>"; a longer one is
            // cut, as it only names the chip in a message.
            const size_t n = strnlen(entry, sizeof unreadable->entry - 1);
            memcpy(unreadable->entry, entry, n);
            unreadable->entry[n] = '\0';
            memcpy(unreadable->label, c.label, sizeof c.label);
            unreadable->attribute = attribute;
            unreadable->error = error < 0 ? 0 : error;
        }
        return false;
    }
    *chip = c;
    return true;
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
    return direction(-1, Pin, Dir);
}

int SYSFS_GPIO_Write(int Pin, int value)
{
    return write_text(-1, Pin, "value", value == SYSFS_GPIO_LOW ? "0" : "1", 1);
}

int SYSFS_GPIO_Read(int Pin)
{
    return read_level(-1, Pin);
}

int SYSFS_GPIO_Chip_Export(int chip, int offset)
{
    return export_at(chip, offset, "export");
}

int SYSFS_GPIO_Chip_Direction(int chip, int offset, int Dir)
{
    return direction(chip, offset, Dir);
}

int SYSFS_GPIO_Chip_Read(int chip, int offset)
{
    return read_level(chip, offset);
}

// opendir would take its 32 KiB stream buffer from the heap, which luxmon
// does without; getdents64 (a C library call since glibc 2.30) lists the
// directory into a small buffer on the stack instead, and is what the bench
// answers for the simulated class directory.
int SYSFS_GPIO_Find_Chip(const char *const *labels, SYSFS_GPIO_CHIP *chip,
                         SYSFS_GPIO_UNREADABLE *unreadable)
{
    *unreadable = SYSFS_GPIO_UNREADABLE{};
    int dir = open(GPIO_CLASS, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1; // errno from the open: ENOENT without sysfs GPIO
    // Records are 8-byte aligned; a buffer this size holds a dozen of them, and
    // a longer listing takes several reads.
    alignas(struct dirent64) char records[512];
    bool legacy_found = false, per_chip_found = false;
    SYSFS_GPIO_CHIP per_chip{};
    ssize_t got;
    // The listing's order is the kernel's own, so a chip<N> only counts once
    // the whole listing has shown no gpiochip<base>: that numbering is what
    // luxmon uses wherever the kernel still offers it.
    while (!legacy_found && (got = getdents64(dir, records, sizeof records)) > 0) {
        for (ssize_t at = 0; at < got && !legacy_found;) {
            const struct dirent64 *entry = reinterpret_cast<const struct dirent64 *>(records + at);
            if (entry->d_reclen == 0)
                break;
            at += entry->d_reclen;
            if (entry_number(entry->d_name, "gpiochip") >= 0)
                legacy_found = read_listed_chip(entry->d_name, true, labels, chip, unreadable);
            else if (!per_chip_found && entry_number(entry->d_name, "chip") >= 0)
                per_chip_found =
                    read_listed_chip(entry->d_name, false, labels, &per_chip, unreadable);
        }
    }
    close(dir);
    if (!legacy_found && per_chip_found)
        *chip = per_chip;
    errno = 0;
    return legacy_found || per_chip_found ? 0 : -1;
}
