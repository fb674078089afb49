// Shared pieces of the driver tests: the fixture, the build's INIT line and
// listing builders for the sequences every cycle repeats.
#pragma once

#include "TSL2591.h"
#include "mock_bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

namespace drivertest {

// The platform form the driver of this binary was built for. The test
// sources are compiled once and linked into both forms' binaries, so what
// differs between the forms comes from here (mock_dev.cpp, which is built
// per form), never from DEV_Config.h in a test source.
struct Form {
    UBYTE bus_address; // what DEV_I2C_Init receives
    bool firmware;     // the firmware's device layer: the 8-bit write address
};
const Form &form();

// DEV_I2C_Init as each program's device layer takes the address: the 7-bit
// form on Linux, the 8-bit write address on the firmware.
std::string init_line();

// A fresh driver on a mock bus: the cache as at program start, and at the
// end of every test the traffic must have matched the expected list whole.
class DriverTest : public testing::Test {
protected:
    void SetUp() override
    {
        TSL2591_Gain = 0;
        TSL2591_Time = 0;
        TSL2591_Start_Gain = TSL2591_GAIN_25X;
        TSL2591_Auto_Gain = 0;
    }
    void TearDown() override { EXPECT_TRUE(bus.done()); }

    // Sets the cache as a run of the driver would have left it.
    static void cache(UBYTE gain, UBYTE time)
    {
        TSL2591_Gain = gain;
        TSL2591_Time = time;
    }

    mockbus::MockBus bus;
};

// Table rows show as their name field in test names and in failures.
#define DRIVERTEST_ROW_NAME(Row) \
    [[maybe_unused]] void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

// gtest names for table rows: the row's own name field.
struct RowName {
    template <class P>
    std::string operator()(const testing::TestParamInfo<P> &info) const
    {
        return info.param.name;
    }
};

namespace listing {

inline std::string line(const char *fmt, unsigned a, unsigned b = 0, unsigned c = 0)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

// A channel read: the low byte comes first on the wire.
inline std::string word(UBYTE cmd, UWORD v) { return line("R %02X 2 -> %02X %02X\n", cmd, v & 0xFF, v >> 8); }
inline std::string byte(UBYTE cmd, UBYTE v) { return line("R %02X 1 -> %02X\n", cmd, v); }
inline std::string write(UBYTE cmd, UBYTE v) { return line("W %02X %02X\n", cmd, v); }

inline std::string delays(unsigned n)
{
    std::string s;
    for (unsigned i = 0; i < n; ++i)
        s += "D 100\n";
    return s;
}

// Read_Lux up to its channel reads: power up, the wait, INT, both channels.
inline std::string measure(unsigned waits, unsigned level, UWORD ch0, UWORD ch1)
{
    return "W A0 93\n" + delays(waits) + line("INT -> %u\n", level) + word(0xB4, ch0) + word(0xB6, ch1);
}

// The cycle's end: clear the interrupt while powered, power down again.
inline const std::string kInterruptClear = "W A0 93\nW E7 13\nW A0 00\n";

// Power down after the channel reads, then the cycle's end.
inline const std::string kPowerDown = "W A0 00\n";
inline const std::string kClear = kPowerDown + kInterruptClear;

// A further integration of the same cycle, at the gain just set: power up,
// the cycle's wait, both channels, power down.
inline std::string remeasure(unsigned waits, UWORD ch0, UWORD ch1)
{
    return "W A0 93\n" + delays(waits) + word(0xB4, ch0) + word(0xB6, ch1) + kPowerDown;
}

// Threshold writes inside a power-up: the window, then the no-persist pair
// at full range.
inline std::string thresholds(UWORD low, UWORD high)
{
    return "W A0 93\n" + write(0xA4, low & 0xFF) + write(0xA5, low >> 8) + write(0xA6, high & 0xFF) +
           write(0xA7, high >> 8) + "W A8 00\nW A9 00\nW AA FF\nW AB FF\nW A0 00\n";
}

} // namespace listing

} // namespace drivertest
