// GPIO back-end over the sysfs GPIO class files.
#pragma once

#define SYSFS_GPIO_IN  0
#define SYSFS_GPIO_OUT 1

#define SYSFS_GPIO_LOW  0
#define SYSFS_GPIO_HIGH 1

// Export and unexport take the line's decimal text in 3 characters at most.
#define SYSFS_GPIO_LINE_MAX 999

// A GPIO chip as /sys/class/gpio/gpiochipN/ describes it: the kernel numbers
// its lines base to base + ngpio - 1.
#define SYSFS_GPIO_LABEL_MAX 32
typedef struct {
    char label[SYSFS_GPIO_LABEL_MAX]; // without the line feed
    int  base;
    int  ngpio;
} SYSFS_GPIO_CHIP;

// Export and unexport give -1 with errno from the kernel when it refuses the
// number (EBUSY: already exported; EINVAL: no chip has that line).
int SYSFS_GPIO_Export(int Pin);
int SYSFS_GPIO_Unexport(int Pin);
int SYSFS_GPIO_Direction(int Pin, int Dir);
int SYSFS_GPIO_Read(int Pin);
int SYSFS_GPIO_Write(int Pin, int value);

// The first chip under /sys/class/gpio whose label is one of `labels` (a list
// ending in a null pointer): 0 with *chip filled, or -1 if there is none.
int SYSFS_GPIO_Find_Chip(const char *const *labels, SYSFS_GPIO_CHIP *chip);
