// The fuzz device layer as the harness sees it: a register file, the bytes
// of the input that decide each bus call's fate, and a trace of the calls
// one driver operation made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzbus {

enum class Kind : uint8_t { I2CInit, Write, ReadByte, ReadWord, Delay, IntRead };

struct Call {
    Kind kind;
    uint8_t cmd;    // command byte; the address for I2CInit
    uint32_t value; // byte written, value returned, INT level or milliseconds
    bool failed;    // a read that returned 0, a write that was lost
    uint8_t after;  // writes: the addressed register once the call is over
};

// Reads an input section front to back; past its end it yields zeros, which
// the device takes as "the call goes through, nothing changes".
class Stream {
public:
    Stream() = default;
    Stream(const uint8_t *data, size_t size) : p_(data), n_(size) {}
    uint8_t u8()
    {
        if (n_ == 0)
            return 0;
        --n_;
        return *p_++;
    }
    uint16_t u16()
    {
        uint16_t lo = u8();
        return uint16_t(lo | (u8() << 8));
    }
    bool empty() const { return n_ == 0; }

private:
    const uint8_t *p_ = nullptr;
    size_t n_ = 0;
};

// Per driver operation, no legal path comes near these: a plain cycle makes
// 9 bus calls, a step-down with its second integration about 20, and the
// longest wait is 9 delays (time code 7 read back from the sensor), twice in
// a step-down cycle.
constexpr unsigned kMaxBusCalls = 40;
constexpr unsigned kMaxDelays = 20;

// Register file of the simulated sensor, indexed by bits 4:0 of the command.
extern uint8_t regs[32];

// Starts a new input: zeroed registers, the given control stream.
void reset(Stream device);

// Starts a new driver operation: empty trace, fresh call counters.
void begin_op();

const std::vector<Call> &trace();

} // namespace fuzzbus
