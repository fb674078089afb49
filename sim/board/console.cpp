/*
 * Keeps text and times in step, index for index, and flushes echoed output at newlines.
 */
#include "console.h"

#include <cstdio>

namespace board {

void Console::put(uint8_t c, Ps t)
{
    if (kept_) {
        text_.push_back(char(c));
        times_.push_back(t);
    }
    if (echo_) {
        std::fputc(c, stdout);
        if (c == '\n')
            std::fflush(stdout);
    }
}

} // namespace board
