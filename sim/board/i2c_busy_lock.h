// The STM32F10xx erratum "I2C analog filter may provide wrong value,
// locking BUSY flag and preventing master mode entry". While locked, I2C1
// reads BUSY=1 and never completes a START. What unlocks it is the
// erratum's workaround, step by step as the firmware performs it:
//  - PE=0, SCL and SDA general-purpose open-drain outputs, driven high and
//    read back high in IDR;
//  - SDA low, SCL low, SCL high, SDA high, each read back in IDR (the
//    filter sees a START and a STOP);
//  - the pins back to alternate-function open drain;
//  - SWRST set, then cleared.
// A step out of order starts the count again; PE set on the way does too.
#pragma once

namespace board {

class I2cBusyLock {
public:
    void lock() { locked_ = true, step_ = 0; }
    bool locked() const { return locked_; }

    // The firmware read IDR: the pins' levels, whether both are
    // general-purpose open-drain outputs, and whether I2C1 has PE set.
    void input_read(bool scl, bool sda, bool pins_gpio_od, bool pe);
    // The pins' configuration changed: both alternate-function open drain?
    void pins(bool af_od);
    // A write to CR1: PE and SWRST as written.
    void cr1(bool pe, bool swrst);

    unsigned step() const { return step_; }

private:
    bool locked_ = false;
    unsigned step_ = 0; // steps done so far
};

} // namespace board
