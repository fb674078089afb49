// The sensor's INT line on a Raspberry Pi: which sysfs GPIO it is, its
// export as an input at start, its level each cycle, and the one report when
// it cannot be used.
#pragma once

#include "DEV_Config.h"

// Where the INT line is: a number of the legacy sysfs numbering (chip -1),
// or an offset on chip<N> of a kernel without it.
struct DEV_INT_LINE {
    int   chip;
    UWORD number; // DEV_GPIO_NO_LINE while there is no line
};

extern DEV_INT_LINE DEV_INT_Line;

// Finds the line, exports it and makes it an input; reports on standard
// error, once, when it cannot be used.
void INT_Line_Config(void);
// The line's level, 0 or 1, or -1 when it cannot be read (the first failure
// of the run's first read is reported).
int INT_Line_Read(void);
