// GPIO back-end over the sysfs GPIO class files.
#pragma once

#define SYSFS_GPIO_IN  0
#define SYSFS_GPIO_OUT 1

#define SYSFS_GPIO_LOW  0
#define SYSFS_GPIO_HIGH 1

// Export and unexport take the line's decimal text in 3 characters at most.
#define SYSFS_GPIO_LINE_MAX 999

// A GPIO chip as /sys/class/gpio describes it. With the legacy numbering,
// gpiochip<base>/ holds label, base and ngpio, and the kernel numbers the
// chip's lines base to base + ngpio - 1. Kernels built without
// CONFIG_GPIO_SYSFS_LEGACY have neither those entries nor the class-wide
// export file: only chip<N>/ (N the chip's device number, as in
// /dev/gpiochip<N>) with label, ngpio and an export file of its own that
// takes a line's offset on the chip.
#define SYSFS_GPIO_LABEL_MAX 32
typedef struct {
    char label[SYSFS_GPIO_LABEL_MAX]; // without the line feed
    int  base;                        // -1 for a chip<N>
    int  ngpio;
    int  n;                           // chip<N>'s N; -1 for a gpiochip<base>
} SYSFS_GPIO_CHIP;

// Export and unexport give -1 with errno from the kernel when it refuses the
// number (EBUSY: already exported; EINVAL: no chip has that line).
int SYSFS_GPIO_Export(int Pin);
int SYSFS_GPIO_Unexport(int Pin);
int SYSFS_GPIO_Direction(int Pin, int Dir);
int SYSFS_GPIO_Read(int Pin);
int SYSFS_GPIO_Write(int Pin, int value);

// The same on chip<N>/ of a kernel without the legacy numbering: the line is
// its offset on the chip, its files are in chip<N>/gpio<offset>/.
int SYSFS_GPIO_Chip_Export(int chip, int offset);
int SYSFS_GPIO_Chip_Direction(int chip, int offset, int Dir);
int SYSFS_GPIO_Chip_Read(int chip, int offset);

// A chip whose label is listed but one of whose numbers cannot be read: the
// entry, the attribute, and errno (0 when the text is no number, or longer
// than any number the kernel writes).
typedef struct {
    char entry[24]; // "gpiochip512"; empty when every listed chip was readable
    char label[SYSFS_GPIO_LABEL_MAX];
    const char *attribute;
    int error;
} SYSFS_GPIO_UNREADABLE;

// The chip under /sys/class/gpio whose label is one of `labels` (a list
// ending in a null pointer), a gpiochip<base> before a chip<N>: 0 with
// *chip filled, or -1 if there is none, with errno ENOENT when there is no
// /sys/class/gpio at all and 0 otherwise. *unreadable names the first listed
// chip that had to be passed over.
int SYSFS_GPIO_Find_Chip(const char *const *labels, SYSFS_GPIO_CHIP *chip,
                         SYSFS_GPIO_UNREADABLE *unreadable);
