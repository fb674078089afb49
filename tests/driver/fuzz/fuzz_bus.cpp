// Device layer for the fuzz target. Every bus call takes one control byte
// from the input's device section:
//   bit 7   the call fails: a read returns 0, a write is lost
//   bit 6   (reads) the register changes first: the next one or two input
//           bytes are its new contents, as when an integration latches
// An INT read takes one byte, returned as the level. Delays only count.
#include "DEV_Config.h"
#include "fuzz_bus.h"

#include <cstdio>

namespace fuzzbus {

uint8_t regs[32];

namespace {

Stream device;
std::vector<Call> calls;
unsigned bus_calls;
unsigned delays;

constexpr uint8_t kFail = 0x80;
constexpr uint8_t kChange = 0x40;

// A runaway loop in the driver never returns to the harness: stop it here.
void count_bus_call()
{
    if (++bus_calls > kMaxBusCalls) {
        fprintf(stderr, "fuzz: more than %u bus calls in one driver operation\n", kMaxBusCalls);
        __builtin_trap();
    }
}

bool normal_access(uint8_t cmd) { return (cmd & 0xE0) == 0xA0; }

} // namespace

void reset(Stream s)
{
    for (auto &r : regs)
        r = 0;
    device = s;
    calls.reserve(64);
    begin_op();
}

void begin_op()
{
    calls.clear();
    bus_calls = 0;
    delays = 0;
}

const std::vector<Call> &trace() { return calls; }

} // namespace fuzzbus

using namespace fuzzbus;

void DEV_I2C_Init(UBYTE Add)
{
    count_bus_call();
    calls.push_back({Kind::I2CInit, Add, 0, false, 0});
}

void I2C_Write_Byte(UBYTE Cmd, UBYTE value)
{
    count_bus_call();
    bool failed = (device.u8() & kFail) != 0;
    if (!failed && normal_access(Cmd))
        regs[Cmd & 0x1F] = value;
    calls.push_back({Kind::Write, Cmd, value, failed, regs[Cmd & 0x1F]});
}

int I2C_Read_Byte(UBYTE Cmd)
{
    count_bus_call();
    uint8_t c = device.u8();
    int v = 0;
    bool failed = (c & kFail) != 0;
    if (!failed) {
        uint8_t i = Cmd & 0x1F;
        if (c & kChange)
            regs[i] = device.u8();
        v = normal_access(Cmd) ? regs[i] : 0;
    }
    calls.push_back({Kind::ReadByte, Cmd, uint32_t(v), failed, 0});
    return v;
}

int I2C_Read_Word(UBYTE Cmd)
{
    count_bus_call();
    uint8_t c = device.u8();
    int v = 0;
    bool failed = (c & kFail) != 0;
    if (!failed) {
        // The sensor's pointer auto-increments, wrapping inside the 5-bit index.
        uint8_t lo = Cmd & 0x1F, hi = (lo + 1) & 0x1F;
        if (c & kChange) {
            regs[lo] = device.u8();
            regs[hi] = device.u8();
        }
        v = normal_access(Cmd) ? regs[lo] | (regs[hi] << 8) : 0;
    }
    calls.push_back({Kind::ReadWord, Cmd, uint32_t(v), failed, 0});
    return v;
}

void DEV_Delay_ms(UDOUBLE xms)
{
    if (++delays > kMaxDelays) {
        fprintf(stderr, "fuzz: more than %u delays in one driver operation\n", kMaxDelays);
        __builtin_trap();
    }
    calls.push_back({Kind::Delay, 0, xms, false, 0});
}

UBYTE fuzz_int_read(void)
{
    uint8_t level = device.u8();
    calls.push_back({Kind::IntRead, 0, level, false, 0});
    return level;
}
