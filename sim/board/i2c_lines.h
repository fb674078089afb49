// The two wires of the sensor bus. SCL and SDA are open drain with pull-ups
// on the board: each is low while anything pulls it low (the port's
// general-purpose output, the sensor) and high otherwise. I2C1 itself is
// modelled byte by byte (i2c.h); between its START and STOP it owns the
// lines and they are not followed bit by bit here.
#pragma once

#include <functional>

namespace board {

class I2cLines {
public:
    enum Line { Scl, Sda };

    // Does the MCU pull this line low (its port, through its pin)?
    std::function<bool(Line)> mcu_pulls_low;
    // After every change of either level, with the new levels.
    std::function<void(bool scl, bool sda)> on_change;

    // The sensor was in the middle of sending a byte when the MCU reset: it
    // holds SDA low until it has seen this many SCL clocks (falling edges,
    // after which a slave moves to its next bit), then lets go and waits
    // for a START or STOP. 0: it lets go at once.
    void set_sda_stuck(unsigned clocks) { stuck_clocks_ = clocks; }
    unsigned sda_stuck_clocks_left() const { return stuck_clocks_; }

    // Follows a change of what drives the lines.
    void update();
    bool scl() const { return scl_; }
    bool sda() const { return sda_; }

private:
    bool level(Line l) const;

    unsigned stuck_clocks_ = 0;
    bool scl_ = true, sda_ = true;
};

} // namespace board
