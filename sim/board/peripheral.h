// What every register-level model of an STM32F103 peripheral offers the
// board. Each model is lazy: it brings its state up to the current virtual
// time whenever a register is accessed, and tells the board when its next
// internal event is due so that a status poll can skip ahead to it.
#pragma once

#include "vtime.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace board {

// Things the firmware did that the real chip would not do what it meant:
// writes to an unclocked peripheral, an over-clocked flash, a wrongly routed
// pin. Each distinct message is kept once.
class Diagnostics {
public:
    void warn(const std::string &message);
    const std::vector<std::string> &warnings() const { return list_; }

private:
    std::vector<std::string> list_;
    std::set<std::string> seen_;
};

struct RegLine {
    std::string name;
    uint32_t value;
    std::string note;
};

class Peripheral {
public:
    explicit Peripheral(std::string name) : name_(std::move(name)) {}
    virtual ~Peripheral() = default;
    const std::string &name() const { return name_; }

    // Word access at a word-aligned offset into the peripheral's window.
    virtual uint32_t read(uint32_t off) = 0;
    virtual void write(uint32_t off, uint32_t value) = 0;
    virtual void reset() = 0;
    virtual std::vector<RegLine> dump() const = 0;

    // A status register that firmware polls in a loop.
    virtual bool polled(uint32_t /*off*/) const { return false; }
    // Time of the next change of state that a poll could observe.
    virtual Ps next_event() const { return kNever; }
    // Nothing a poll can observe changes until the firmware itself acts.
    virtual bool stalled() const { return false; }

private:
    std::string name_;
};

// "0x0000ABCD": how registers and addresses are named in messages.
std::string hex32(uint32_t v);

} // namespace board
