// The console as the bench reads it: every character USART2 sent, when it
// left the pin, and the measurement cycles the text shows.
#pragma once

#include "vtime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace board {

class Console {
public:
    // Also copy each character to stdout as it arrives.
    void set_echo(bool on) { echo_ = on; }
    // Takes the character whose stop bit ended at t; true when it completed
    // a measurement cycle.
    bool put(uint8_t c, Ps t);

    const std::string &text() const { return text_; }
    const std::vector<Ps> &times() const { return times_; }
    uint64_t cycles() const { return cycles_; }

private:
    bool echo_ = false;
    std::string text_;
    std::vector<Ps> times_;
    std::string line_;
    bool saw_lux_ = false;
    uint64_t cycles_ = 0;
};

} // namespace board
