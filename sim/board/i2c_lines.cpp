/*
 * Derives both wire levels on demand and reports a change at most once per update.
 */
#include "i2c_lines.h"

namespace board {

bool I2cLines::level(Line l) const
{
    if (l == Sda && stuck_clocks_)
        return false;
    return !(mcu_pulls_low && mcu_pulls_low(l));
}

void I2cLines::update()
{
    const bool scl = level(Scl);
    if (scl_ && !scl && stuck_clocks_)
        --stuck_clocks_;
    // Read after the countdown, so the falling edge that uses up the last clock frees SDA in this
    // same update.
    const bool sda = level(Sda);
    if (scl == scl_ && sda == sda_)
        return;
    scl_ = scl;
    sda_ = sda;
    if (on_change)
        on_change(scl_, sda_);
}

} // namespace board
