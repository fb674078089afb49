// The interrupt window: lux limits turned back into channel-0 counts with
// the cached gain and time and the channel-1 count the sensor holds.
//
// low = trunc(SET_LOW * Cpl) + 2*ch1 + 1, high = trunc(SET_HIGH * Cpl) +
// 2*ch1 - 1, Cpl = 100*(t+1) * again / 762; a sum outside 0..65535 is
// pinned to the nearer end, so the window never wraps round.
#include "mock_driver.h"

namespace {

using namespace drivertest;
using namespace drivertest::listing;

struct WindowRow {
    const char *name;
    UBYTE time, gain;
    UWORD ch1;
    UWORD set_low, set_high;
    UBYTE bytes[8]; // written to 0x04..0x0B, in that order
};
DRIVERTEST_ROW_NAME(WindowRow)

// What setting a row's window puts on the bus: channel 1 read, the sensor
// powered, the eight threshold bytes, powered down.
std::string window_traffic(const WindowRow &row)
{
    std::string traffic = word(0xB6, row.ch1) + "W A0 93\n";
    for (unsigned i = 0; i < 8; ++i)
        traffic += write(UBYTE(0xA4 + i), row.bytes[i]);
    return traffic + "W A0 00\n";
}

class LuxWindow : public DriverTest, public testing::WithParamInterface<WindowRow> {};

TEST_P(LuxWindow, WritesTheThresholdsInCounts)
{
    const WindowRow &row = GetParam();
    cache(row.gain, row.time);
    bus.expect(window_traffic(row));
    EXPECT_EQ(mockbus::console_of([&] { TSL2591_SET_LuxInterrupt(row.set_low, row.set_high); }), "");
    EXPECT_EQ(TSL2591_Gain, row.gain);
    EXPECT_EQ(TSL2591_Time, row.time);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LuxWindow,
    testing::Values(
        // Cpl 6.5617: 50 -> 328.08, 200 -> 1312.34. 328 + 200 + 1 = 529 =
        // 0x0211, 1312 + 200 - 1 = 1511 = 0x05E7.
        WindowRow{"Worked529To1511", 1, 0x10, 100, 50, 200, {0x11, 0x02, 0xE7, 0x05, 0x00, 0x00, 0xFF, 0xFF}},
        // Channel 1 at 0: 328 + 1 = 329 = 0x0149, 1312 - 1 = 1311 = 0x051F.
        WindowRow{"Worked329To1311", 1, 0x10, 0, 50, 200, {0x49, 0x01, 0x1F, 0x05, 0x00, 0x00, 0xFF, 0xFF}},
        // Cpl 100/762 = 0.1312: 5 lux -> 0.656 -> 0, and 0 + 0 - 1 = -1:
        // pinned to 0, not wrapped to 0xFFFF. Low: 0 + 0 + 1 = 1.
        WindowRow{"HighBelowZero", 0, 0x00, 0, 0, 5, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}},
        // A bright infrared channel: 328 + 65536 + 1 and 1312 + 65536 - 1.
        WindowRow{"BrightInfrared", 1, 0x10, 0x8000, 50, 200, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF}},
        // Only the high end overflows: 10000 * 6.5617 = 65616.8 -> 65615.
        WindowRow{"HighAbove65535", 1, 0x10, 0, 50, 10000, {0x49, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF}},
        // 9876x at 600 ms, Cpl 7776.38: 50 -> 388819 and 200 -> 1555274.
        WindowRow{"LongAndHighGain", 5, 0x30, 0, 50, 200, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF}},
        // The largest inputs: 65535 * 7776.38 + 131070 = 509756000, still
        // inside 32 bits, pinned.
        WindowRow{"LargestInputs", 5, 0x30, 0xFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF}}),
    RowName{});

// With automatic gain the window's ends stay below full scale (0xFFFE, or
// 0x8FFE at 100 ms), so a saturated channel 0 is above the window and
// raises INT; inside the gain's range the window is the same.
class AutoLuxWindow : public DriverTest, public testing::WithParamInterface<WindowRow> {};

TEST_P(AutoLuxWindow, EndsBelowFullScale)
{
    const WindowRow &row = GetParam();
    cache(row.gain, row.time);
    TSL2591_Auto_Gain = 1;
    bus.expect(window_traffic(row));
    TSL2591_SET_LuxInterrupt(row.set_low, row.set_high);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AutoLuxWindow,
    testing::Values(
        WindowRow{"Worked529To1511", 1, 0x10, 100, 50, 200, {0x11, 0x02, 0xE7, 0x05, 0x00, 0x00, 0xFF, 0xFF}},
        // 328 + 65536 + 1 and 1312 + 65536 - 1, both held at 0xFFFE.
        WindowRow{"BrightInfrared", 1, 0x10, 0x8000, 50, 200, {0xFE, 0xFF, 0xFE, 0xFF, 0x00, 0x00, 0xFF, 0xFF}},
        // Only the high end: 10000 * 6.5617 = 65616.8 -> 65615, held at 0xFFFE.
        WindowRow{"HighAbove65535", 1, 0x10, 0, 50, 10000, {0x49, 0x01, 0xFE, 0xFF, 0x00, 0x00, 0xFF, 0xFF}},
        // 9876x, Cpl 2592.13: 50 lux is 129606 counts, beyond reach.
        WindowRow{"Gain9876xBeyondReach", 1, 0x30, 0, 50, 200, {0xFE, 0xFF, 0xFE, 0xFF, 0x00, 0x00, 0xFF, 0xFF}},
        // 100 ms, Cpl 3.2808 at 25x: 164 + 36864 + 1 and 656 + 36864 - 1,
        // both above 0x8FFE.
        WindowRow{"At100ms", 0, 0x10, 0x4800, 50, 200, {0xFE, 0x8F, 0xFE, 0x8F, 0x00, 0x00, 0xFF, 0xFF}}),
    RowName{});

TEST_F(DriverTest, ThresholdsInCountsAreWrittenAsGiven)
{
    cache(0x30, 5);
    bus.expect(thresholds(0x1234, 0xABCD));
    TSL2591_SET_InterruptThreshold(0x1234, 0xABCD);
    EXPECT_TRUE(bus.done());

    // Low above high is the caller's business: no swap, no check.
    bus.expect(thresholds(0xFFFF, 0x0000));
    TSL2591_SET_InterruptThreshold(0xFFFF, 0x0000);
}

} // namespace
