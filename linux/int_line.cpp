#include "int_line.h"

#include "sysfs_gpio.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

DEV_INT_LINE DEV_INT_Line = {-1, DEV_GPIO_NO_LINE};

namespace {

// Labels of the GPIO chip that drives the 40-pin header: Pi 0-3, Pi 4, and
// the RP1 south bridge of the Pi 5. Since Linux 6.6 their lines no longer
// start at sysfs number 0, and kernels without the legacy numbering show the
// chip only as chip<N>.
const char *const HEADER_CHIP_LABELS[] = {"pinctrl-bcm2835", "pinctrl-bcm2711", "pinctrl-rp1",
                                          nullptr};

// How the INT line's number was found, for the one report about it.
enum class Origin { fixed, as_is, chip, per_chip, not_on_chip, unreadable_chip };
Origin origin;
SYSFS_GPIO_CHIP header_chip;
SYSFS_GPIO_UNREADABLE passed_over;
bool reported;
bool read_once;

// One line on standard error, at most once per run: the INT line cannot be
// used: why, and the system's error text if error is set. The program goes
// on, and every read that fails reports INT 1.
void report(const char *why, int error)
{
    if (reported)
        return;
    reported = true;
    const char *sep = error ? ": " : "";
    const char *text = error ? strerror(error) : "";
    const SYSFS_GPIO_CHIP &c = header_chip;
    switch (origin) {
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
    case Origin::per_chip:
        (void)fprintf(stderr, "luxmon: INT line GPIO %d (chip%d/gpio%d of %s): %s%s%s\n",
                      DEV_INT_GPIO, c.n, DEV_INT_GPIO, c.label, why, sep, text);
        break;
    case Origin::not_on_chip:
        if (c.ngpio == 0)
            (void)fprintf(stderr, "luxmon: INT line GPIO %d: %s (%s%d) has no lines\n", DEV_INT_GPIO,
                          c.label, c.n < 0 ? "base " : "chip", c.n < 0 ? c.base : c.n);
        else
            (void)fprintf(stderr, "luxmon: INT line GPIO %d: %s (%s%d) has lines 0 to %d only\n",
                          DEV_INT_GPIO, c.label, c.n < 0 ? "base " : "chip", c.n < 0 ? c.base : c.n,
                          c.ngpio - 1);
        break;
    case Origin::unreadable_chip: {
        const SYSFS_GPIO_UNREADABLE &u = passed_over;
        (void)fprintf(stderr, "luxmon: INT line GPIO %d: %s (%s): its %s %s%s%s\n", DEV_INT_GPIO,
                      u.entry, u.label, u.attribute,
                      u.error == 0           ? "holds no number"
                      : u.error == EOVERFLOW ? "is longer than any number"
                                             : "cannot be read",
                      u.error == 0 || u.error == EOVERFLOW ? "" : ": ",
                      u.error == 0 || u.error == EOVERFLOW ? "" : strerror(u.error));
        break;
    }
    }
}

// udev's rule for a new line runs a moment after the export; on a busy Pi
// that is tens of milliseconds, so this waits up to a second.
constexpr int DIRECTION_TRIES = 100;
constexpr UDOUBLE DIRECTION_RETRY_MS = 10;

int set_input(const DEV_INT_LINE &l)
{
    return l.chip < 0 ? SYSFS_GPIO_Direction(l.number, SYSFS_GPIO_IN)
                      : SYSFS_GPIO_Chip_Direction(l.chip, l.number, SYSFS_GPIO_IN);
}

bool class_folder_exists(void)
{
    int fd = open("/sys/class/gpio", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// The INT line, or DEV_GPIO_NO_LINE (reported) if the header chip has no
// such line or could not be read.
DEV_INT_LINE find(void)
{
    if (DEV_INT_SYSFS_GPIO >= 0) {
        origin = Origin::fixed;
        return {-1, (UWORD)DEV_INT_SYSFS_GPIO};
    }
    if (SYSFS_GPIO_Find_Chip(HEADER_CHIP_LABELS, &header_chip, &passed_over) != 0) {
        if (passed_over.entry[0] != '\0') {
            origin = Origin::unreadable_chip;
            report(nullptr, 0);
            return {-1, DEV_GPIO_NO_LINE};
        }
        origin = Origin::as_is;
        return {-1, (UWORD)DEV_INT_GPIO};
    }
    if (DEV_INT_GPIO >= header_chip.ngpio) {
        origin = Origin::not_on_chip;
        report(nullptr, 0);
        return {-1, DEV_GPIO_NO_LINE};
    }
    if (header_chip.n >= 0) {
        origin = Origin::per_chip;
        return {header_chip.n, (UWORD)DEV_INT_GPIO};
    }
    origin = Origin::chip;
    int line = header_chip.base + DEV_INT_GPIO;
    if (line > SYSFS_GPIO_LINE_MAX) {
        report("above 999, the highest number luxmon can export", 0);
        return {-1, DEV_GPIO_NO_LINE};
    }
    return {-1, (UWORD)line};
}

} // namespace

void INT_Line_Config(void)
{
    reported = false;
    read_once = false;
    DEV_INT_Line = find();
    const DEV_INT_LINE &l = DEV_INT_Line;
    if (l.number == DEV_GPIO_NO_LINE)
        return;
    // Export, then the direction whatever the export's outcome, as for any
    // line; the export's errno decides the report.
    int exported = l.chip < 0 ? SYSFS_GPIO_Export(l.number) : SYSFS_GPIO_Chip_Export(l.chip, l.number);
    int error = errno;
    int direction = set_input(l);
    // A line just exported is root's until udev hands its files to the gpio
    // group, a moment later: a program that is not root waits for that, a
    // bounded while.
    for (int tries = 1; exported == 0 && direction != 0 && errno == EACCES && tries < DIRECTION_TRIES;
         tries++) {
        DEV_Delay_ms(DIRECTION_RETRY_MS);
        direction = set_input(l);
    }
    if (exported == 0 && direction != 0)
        report("its direction cannot be set", errno);
    // EBUSY: left exported by an earlier run, which is as good.
    if (exported == 0 || error == EBUSY)
        return;
    if (error != ENOENT)
        report("export refused", error);
    else if (l.chip >= 0)
        report("no export file in its chip folder", 0);
    else if (!class_folder_exists())
        report("no /sys/class/gpio (a kernel without sysfs GPIO)", 0);
    else if (origin == Origin::as_is)
        report("no /sys/class/gpio/export, and no chip<N> there is a Raspberry Pi GPIO chip "
               "(a kernel without the legacy sysfs GPIO numbers)",
               0);
    else
        report("no /sys/class/gpio/export", 0);
}

int INT_Line_Read(void)
{
    const DEV_INT_LINE &l = DEV_INT_Line;
    if (l.number == DEV_GPIO_NO_LINE)
        return -1;
    int level = l.chip < 0 ? SYSFS_GPIO_Read(l.number) : SYSFS_GPIO_Chip_Read(l.chip, l.number);
    // Checked on the first read, in the first cycle, rather than right after
    // the export: udev hands a new line's files to the gpio group a moment
    // after the export, and a read straight away could fail where this one
    // does not.
    if (!read_once && level < 0)
        report("its value file cannot be read", errno);
    read_once = true;
    return level;
}
