#include "i2c_busy_lock.h"

#include <iterator>

namespace board {

namespace {

// The levels read back after each change of the pins, in order.
struct Levels {
    bool scl, sda;
};
constexpr Levels kSequence[] = {{true, true}, {true, false}, {false, false}, {true, false}, {true, true}};
constexpr unsigned kLevelSteps = std::size(kSequence);
constexpr unsigned kPinsAf = kLevelSteps + 1, kSwrstSet = kLevelSteps + 2;

} // namespace

void I2cBusyLock::input_read(bool scl, bool sda, bool pins_gpio_od, bool pe)
{
    if (!locked_ || !pins_gpio_od || pe || step_ > kLevelSteps)
        return;
    auto is = [&](unsigned i) { return kSequence[i].scl == scl && kSequence[i].sda == sda; };
    if (step_ < kLevelSteps && is(step_))
        ++step_;
    else if (step_ == 0 || !is(step_ - 1))
        step_ = is(0) ? 1 : 0; // out of order: what was seen may begin it anew
}

void I2cBusyLock::pins(bool af_od)
{
    if (locked_ && af_od && step_ == kLevelSteps)
        step_ = kPinsAf;
}

void I2cBusyLock::cr1(bool pe, bool swrst)
{
    if (!locked_)
        return;
    if (step_ == kSwrstSet) {
        if (!swrst)
            locked_ = false, step_ = 0;
    } else if (step_ == kPinsAf && swrst) {
        step_ = kSwrstSet;
    } else if (pe || swrst) {
        step_ = 0;
    }
}

} // namespace board
