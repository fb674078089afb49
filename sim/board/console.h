// The console as the bench reads it: every character USART2 sent and when it
// left the pin.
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
    // Keep no record of the text (a long run that only echoes it).
    void set_kept(bool on) { kept_ = on; }
    // Takes the character whose stop bit ended at t.
    void put(uint8_t c, Ps t);

    const std::string &text() const { return text_; }
    const std::vector<Ps> &times() const { return times_; }

private:
    bool echo_ = false;
    bool kept_ = true;
    std::string text_;
    std::vector<Ps> times_;
};

} // namespace board
