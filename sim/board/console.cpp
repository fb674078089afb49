#include "console.h"

#include <cstdio>

namespace board {

bool Console::put(uint8_t c, Ps t)
{
    text_.push_back(char(c));
    times_.push_back(t);
    if (echo_) {
        std::fputc(c, stdout);
        if (c == '\n')
            std::fflush(stdout);
    }
    if (c != '\n') {
        line_.push_back(char(c));
        return false;
    }
    // A cycle ends with the empty line printed after the lux line.
    std::string line = line_;
    line_.clear();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const bool cycle_done = saw_lux_ && line.empty();
    if (cycle_done)
        ++cycles_;
    saw_lux_ = line.find("Lux = ") != std::string::npos;
    return cycle_done;
}

} // namespace board
