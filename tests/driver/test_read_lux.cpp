// The measurement cycle: the wait, the INT line, the conversion, saturation
// with its gain step-down and the integration at the lowered gain after it,
// and the automatic gain that ranges both ways.
//
// Counts per lux: Cpl = atime * again / 762, atime = 100 * (t + 1) ms,
// again 1, 25, 428 or 9876 for gain 0x00, 0x10, 0x20, 0x30. The result is
// (ch0 - 2*ch1) / Cpl truncated, never below 0, at most 65535.
#include "mock_driver.h"

#include <algorithm>
#include <vector>

namespace {

using namespace drivertest;
using namespace drivertest::listing;

std::string read_lux(UWORD &lux)
{
    return mockbus::console_of([&] { lux = TSL2591_Read_Lux(); });
}

// Cycles without saturation: the conversion alone.
struct ConversionRow {
    const char *name;
    UBYTE time, gain;
    UWORD ch0, ch1;
    UWORD lux;
};
DRIVERTEST_ROW_NAME(ConversionRow)

class Conversion : public DriverTest, public testing::WithParamInterface<ConversionRow> {};

TEST_P(Conversion, ConvertsWithTheCachedGainAndTime)
{
    const ConversionRow &row = GetParam();
    cache(row.gain, row.time);
    bus.expect(measure(row.time + 2u, 1, row.ch0, row.ch1) + kClear);
    UWORD lux = 0;
    EXPECT_EQ(read_lux(lux), "INT 0\r\n");
    EXPECT_EQ(lux, row.lux);
    EXPECT_EQ(TSL2591_Gain, row.gain);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Conversion,
    testing::Values(
        // Cpl 200*25/762 = 6.5617; 800 / 6.5617 = 121.92.
        ConversionRow{"Worked121", 1, 0x10, 1000, 100, 121},
        // Differences of -20, 0 and 0 counts.
        ConversionRow{"NegativeDifference", 1, 0x10, 100, 60, 0},
        ConversionRow{"Ch0TwiceCh1", 1, 0x10, 200, 100, 0},
        ConversionRow{"Dark", 1, 0x10, 0, 0, 0},
        // Cpl 100*25/762 = 3.2808; 36862 / 3.2808 = 11235.54. 0x8FFE is one
        // below the 100 ms limit.
        ConversionRow{"Time0BelowLimit", 0, 0x10, 0x8FFE, 0, 11235},
        // Cpl 100/762 = 0.13123; 36862 / 0.13123 = 280888: too big for a
        // word, pinned to 65535 rather than wrapped to 18744.
        ConversionRow{"QuotientAbove65535", 0, 0x00, 0x8FFE, 0, 65535},
        // At 200 ms channel 1 at 0x8FFF is no saturation: 65534 - 73726 < 0.
        ConversionRow{"Ch1AboveTime0LimitAtTime1", 1, 0x10, 0xFFFE, 0x8FFF, 0},
        // Cpl 300*428/762 = 168.504; (65534 - 8192) / 168.504 = 340.30.
        ConversionRow{"Gain428Time2", 2, 0x20, 0xFFFE, 0x1000, 340},
        // Cpl 400*25/762 = 13.1234; 65534 / 13.1234 = 4993.69.
        ConversionRow{"Gain25Time3", 3, 0x10, 0xFFFE, 0, 4993},
        // Cpl 500/762 = 0.65617; (65534 - 57344) / 0.65617 = 12481.56.
        ConversionRow{"Gain1Time4", 4, 0x00, 0xFFFE, 0x7000, 12481},
        // Cpl 600*9876/762 = 7776.38; 65534 / 7776.38 = 8.43.
        ConversionRow{"Gain9876Time5", 5, 0x30, 0xFFFE, 0, 8}),
    RowName{});

// The wait is exactly t + 2 delays of 100 ms, whatever t the setter took;
// code 5, the longest, is accepted and waits 700 ms.
struct WaitRow {
    const char *name;
    UBYTE time;
    unsigned delays;
};
DRIVERTEST_ROW_NAME(WaitRow)

class Wait : public DriverTest, public testing::WithParamInterface<WaitRow> {};

TEST_P(Wait, IsTimeCodePlusTwoDelaysOf100)
{
    const WaitRow &row = GetParam();
    cache(0x10, 1);
    bus.expect(byte(0xA1, 0x11) + write(0xA1, UBYTE(0x10 | row.time)));
    TSL2591_Set_IntegralTime(row.time);
    EXPECT_TRUE(bus.done());

    bus.expect(measure(row.delays, 1, 0, 0) + kClear);
    UWORD lux = 1;
    read_lux(lux);
    EXPECT_EQ(lux, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, Wait,
                         testing::Values(WaitRow{"Time0", 0, 2}, WaitRow{"Time1", 1, 3}, WaitRow{"Time2", 2, 4},
                                         WaitRow{"Time3", 3, 5}, WaitRow{"Time4", 4, 6}, WaitRow{"Time5", 5, 7}),
                         RowName{});

// INT is active low: only a line that reads 1 means no interrupt.
struct IntRow {
    const char *name;
    unsigned level;
    const char *console;
};
DRIVERTEST_ROW_NAME(IntRow)

class IntLine : public DriverTest, public testing::WithParamInterface<IntRow> {};

TEST_P(IntLine, IsReportedInverted)
{
    const IntRow &row = GetParam();
    cache(0x10, 1);
    bus.expect(measure(3, row.level, 1000, 100) + kClear);
    UWORD lux = 0;
    EXPECT_EQ(read_lux(lux), row.console);
    EXPECT_EQ(lux, 121);
}

INSTANTIATE_TEST_SUITE_P(Rows, IntLine,
                         testing::Values(IntRow{"High", 1, "INT 0\r\n"}, IntRow{"Low", 0, "INT 1\r\n"},
                                         // What a failed sysfs read can hand back.
                                         IntRow{"Level255", 255, "INT 1\r\n"}, IntRow{"Level2", 2, "INT 1\r\n"}),
                         RowName{});

// The saturation limit: 0x8FFF at 100 ms, 0xFFFF at every longer time, on
// either channel. At gain 0x00 a saturated cycle reads the gain back, finds
// nothing to step down to and gives up.
struct LimitRow {
    const char *name;
    UBYTE time;
    UWORD ch0, ch1;
    bool saturated;
    UWORD lux; // when not saturated: (ch0 - 2*ch1) / (100*(t+1)/762)
};
DRIVERTEST_ROW_NAME(LimitRow)

class SaturationLimit : public DriverTest, public testing::WithParamInterface<LimitRow> {};

TEST_P(SaturationLimit, IsTheFullScaleOfTheIntegrationTime)
{
    const LimitRow &row = GetParam();
    cache(0x00, row.time);
    std::string traffic = measure(row.time + 2u, 1, row.ch0, row.ch1) + kPowerDown;
    if (row.saturated)
        traffic += byte(0xA1, row.time); // control: gain 1x, the cycle's time
    bus.expect(traffic + kInterruptClear);
    UWORD lux = 1;
    EXPECT_EQ(read_lux(lux), row.saturated ? "INT 0\r\nNumerical overflow!/r/n" : "INT 0\r\n");
    EXPECT_EQ(lux, row.saturated ? 0 : row.lux);
    EXPECT_EQ(TSL2591_Gain, 0x00);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SaturationLimit,
    testing::Values(
        // 36862 - 32768 = 4094; / 0.131234 = 31196.3.
        LimitRow{"Time0Ch0Below", 0, 0x8FFE, 0x4000, false, 31196},
        LimitRow{"Time0Ch0At", 0, 0x8FFF, 0x4000, true, 0},
        LimitRow{"Time0Ch1Below", 0, 0x4000, 0x8FFE, false, 0},
        LimitRow{"Time0Ch1At", 0, 0x4000, 0x8FFF, true, 0},
        // 65534 - 57344 = 8190 over Cpl = 100*(t+1)/762.
        LimitRow{"Time1Below", 1, 0xFFFE, 0x7000, false, 31203},
        LimitRow{"Time1At", 1, 0xFFFF, 0x7000, true, 0},
        LimitRow{"Time2Below", 2, 0xFFFE, 0x7000, false, 20802},
        LimitRow{"Time2At", 2, 0xFFFF, 0x7000, true, 0},
        LimitRow{"Time3Below", 3, 0xFFFE, 0x7000, false, 15601},
        LimitRow{"Time3Ch1At", 3, 0xFFFE, 0xFFFF, true, 0},
        LimitRow{"Time4Below", 4, 0xFFFE, 0x7000, false, 12481},
        LimitRow{"Time4At", 4, 0xFFFF, 0x7000, true, 0},
        LimitRow{"Time5Below", 5, 0xFFFE, 0x7000, false, 10401},
        LimitRow{"Time5At", 5, 0xFFFF, 0x7000, true, 0}),
    RowName{});

// Overflow at 1x: the gain comes from the sensor, not the cache, and when
// it is 0x00 the cycle integrates no more: the interrupt clear, the message
// and 0.
struct OverflowRow {
    const char *name;
    UBYTE cached_gain;
    UBYTE control;
};
DRIVERTEST_ROW_NAME(OverflowRow)

class Overflow : public DriverTest, public testing::WithParamInterface<OverflowRow> {};

TEST_P(Overflow, EndsTheCycleAtTheGainRead)
{
    const OverflowRow &row = GetParam();
    cache(row.cached_gain, 1);
    bus.expect(measure(3, 0, 0xFFFF, 0x1000) + kPowerDown + byte(0xA1, row.control) + kInterruptClear);
    UWORD lux = 1;
    EXPECT_EQ(read_lux(lux), "INT 1\r\nNumerical overflow!/r/n");
    EXPECT_EQ(lux, 0);
    EXPECT_EQ(TSL2591_Gain, 0x00);
}

INSTANTIATE_TEST_SUITE_P(Rows, Overflow,
                         testing::Values(OverflowRow{"CacheAt1x", 0x00, 0x01},
                                         OverflowRow{"CacheBehindTheSensor", 0x10, 0x01},
                                         OverflowRow{"OtherBitsSet", 0x00, 0xCF}),
                         RowName{});

// A saturated cycle above 1x without automatic gain: the gain read back,
// one step down through the read-modify-write, a fresh integration at the
// lowered gain (the cycle's own wait), then the interrupt clear, and the
// conversion at the lowered factor of those counts. When they saturate as
// well, 1x gives the overflow report and 0; a higher gain, having had its
// one step, converts them as they are (the least light that saturates it).
struct StepRow {
    const char *name;
    UBYTE cached_gain, time;
    UWORD ch0, ch1;   // the saturated reads
    UBYTE control;    // the sensor's control register
    UBYTE written;    // (control & 0xCF) | lowered gain
    UWORD ch0b, ch1b; // the integration at the lowered gain
    UBYTE lowered;
    UDOUBLE wide;     // TSL2591_Read_Lux_Wide
    const char *console;
};
DRIVERTEST_ROW_NAME(StepRow)

class StepDown : public DriverTest, public testing::WithParamInterface<StepRow> {};

TEST_P(StepDown, LowersTheGainOneStepAndIntegratesAgain)
{
    const StepRow &row = GetParam();
    const unsigned waits = row.time + 2u;
    std::string traffic = measure(waits, 1, row.ch0, row.ch1) + kPowerDown + byte(0xA1, row.control) +
                          byte(0xA1, row.control) + write(0xA1, row.written) +
                          remeasure(waits, row.ch0b, row.ch1b);
    const UWORD full = row.time == 0 ? 0x8FFF : 0xFFFF;
    if (row.ch0b >= full || row.ch1b >= full)
        traffic += byte(0xA1, row.written); // saturated again: the gain read back
    traffic += kInterruptClear;

    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "Read_Lux_Wide" : "Read_Lux");
        cache(row.cached_gain, row.time);
        bus.expect(traffic);
        UDOUBLE lux = 1;
        EXPECT_EQ(mockbus::console_of([&] { lux = wide ? TSL2591_Read_Lux_Wide() : TSL2591_Read_Lux(); }),
                  row.console);
        EXPECT_EQ(lux, wide ? row.wide : std::min<UDOUBLE>(row.wide, 0xFFFF));
        EXPECT_EQ(TSL2591_Gain, row.lowered);
        EXPECT_EQ(TSL2591_Time, row.time);
        EXPECT_TRUE(bus.done());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StepDown,
    testing::Values(
        // 9876x -> 428x: Cpl 200*428/762 = 112.336; (49152 - 8192) / 112.336 = 364.62.
        StepRow{"From30", 0x30, 1, 0xFFFF, 0x2000, 0x31, 0x21, 0xC000, 0x1000, 0x20, 364, "INT 0\r\n"},
        // 428x -> 25x: Cpl 6.5617; (49152 - 8192) / 6.5617 = 6242.30.
        StepRow{"From20", 0x20, 1, 0xFFFF, 0x2000, 0x21, 0x11, 0xC000, 0x1000, 0x10, 6242, "INT 0\r\n"},
        // 25x -> 1x: Cpl 0.262467; (16384 - 8192) / 0.262467 = 31211.52.
        StepRow{"From10", 0x10, 1, 0xFFFF, 0x2000, 0x11, 0x01, 0x4000, 0x1000, 0x00, 31211, "INT 0\r\n"},
        // Saturated by channel 1 at 100 ms; Cpl 0.131234; 8192 / 0.131234 = 62423.04.
        StepRow{"From10ByCh1AtTime0", 0x10, 0, 0x8000, 0x8FFF, 0x10, 0x00, 0x8000, 0x3000, 0x00, 62423,
                "INT 0\r\n"},
        // The step follows the sensor's gain (0x30), not the cache's (0x10),
        // and bits 7, 6 and 3 go back as read: (0xF9 & 0xCF) | 0x20 = 0xE9.
        StepRow{"FollowsTheSensor", 0x10, 1, 0xFFFF, 0x2000, 0xF9, 0xE9, 0xC000, 0x1000, 0x20, 364, "INT 0\r\n"},
        // At 1x a reading can exceed a word: (65534 - 512) / 0.262467 =
        // 247733.3, pinned to 65535 in the word.
        StepRow{"To1xAbove65535", 0x10, 1, 0xFFFF, 0x2000, 0x11, 0x01, 0xFFFE, 0x0100, 0x00, 247733, "INT 0\r\n"},
        // Still saturated at 1x: the overflow report, as at 1x from the start.
        StepRow{"To1xStillSaturated", 0x10, 1, 0xFFFF, 0x2000, 0x11, 0x01, 0xFFFF, 0x2000, 0x00, 0,
                "INT 0\r\nNumerical overflow!/r/n"},
        // Still saturated at 428x: (65535 - 16384) / 112.336 = 437.54.
        StepRow{"To428xStillSaturated", 0x30, 1, 0xFFFF, 0x2000, 0x31, 0x21, 0xFFFF, 0x2000, 0x20, 437,
                "INT 0\r\n"}),
    RowName{});

// The sensor stops answering after the gain read: the setter's read fails
// as 0, its write carries (0 & 0xCF) | 0x10, the integration at 25x reads 0
// counts, and 0 counts give 0 lux.
TEST_F(DriverTest, StepDownWithASensorGoneSilentReadsZero)
{
    cache(0x20, 1);
    bus.expect(measure(3, 1, 0xFFFF, 0xFFFF) + kPowerDown + byte(0xA1, 0x21) + byte(0xA1, 0x00) +
               write(0xA1, 0x10) + remeasure(3, 0, 0) + kInterruptClear);
    UWORD lux = 1;
    EXPECT_EQ(read_lux(lux), "INT 0\r\n");
    EXPECT_EQ(lux, 0);
    EXPECT_EQ(TSL2591_Gain, 0x10);
}

// Automatic gain: down on saturation, up when the counts scaled by the next
// gain's factor stay below half of full scale; each change integrates again
// in the same cycle, at most TSL2591_REMEASURE_LIMIT times, and the
// interrupt clear follows the last integration.
enum class Next : uint8_t { Stay, Up, Down, Overflow };
struct Integration {
    UWORD ch0, ch1;
    Next next; // what the driver does with these counts
};
struct AutoRow {
    const char *name;
    UBYTE gain, time;
    std::vector<Integration> integrations;
    UBYTE final_gain;
    UDOUBLE lux;
};
DRIVERTEST_ROW_NAME(AutoRow)

class AutoGain : public DriverTest, public testing::WithParamInterface<AutoRow> {};

TEST_P(AutoGain, RangesBothWaysAndIntegratesAgainAtEachGain)
{
    const AutoRow &row = GetParam();
    ASSERT_LE(row.integrations.size(), 1 + TSL2591_REMEASURE_LIMIT);
    cache(row.gain, row.time);
    TSL2591_Auto_Gain = 1;
    const unsigned waits = row.time + 2u;
    auto control = [&](UBYTE gain) { return UBYTE(gain | row.time); };
    UBYTE gain = row.gain;
    std::string traffic;
    bool overflow = false;
    for (size_t i = 0; i < row.integrations.size(); ++i) {
        const Integration &n = row.integrations[i];
        traffic += i == 0 ? measure(waits, 1, n.ch0, n.ch1) + kPowerDown : remeasure(waits, n.ch0, n.ch1);
        switch (n.next) {
        case Next::Stay:
            break;
        case Next::Up: // from the cache: only the setter's read
            traffic += byte(0xA1, control(gain)) + write(0xA1, control(UBYTE(gain + 0x10)));
            gain = UBYTE(gain + 0x10);
            break;
        case Next::Down: // the gain read back, then the setter
            traffic += byte(0xA1, control(gain)) + byte(0xA1, control(gain)) +
                       write(0xA1, control(UBYTE(gain - 0x10)));
            gain = UBYTE(gain - 0x10);
            break;
        case Next::Overflow:
            traffic += byte(0xA1, control(gain));
            overflow = true;
            break;
        }
    }
    // Saturated at the last integration above 1x: the gain read back, and
    // no integration left.
    const Integration &last = row.integrations.back();
    if (last.next == Next::Stay && (last.ch0 == 0xFFFF || last.ch1 == 0xFFFF))
        traffic += byte(0xA1, control(gain));
    bus.expect(traffic + kInterruptClear);
    UDOUBLE lux = 1;
    EXPECT_EQ(mockbus::console_of([&] { lux = TSL2591_Read_Lux_Wide(); }),
              overflow ? "INT 0\r\nNumerical overflow!/r/n" : "INT 0\r\n");
    EXPECT_EQ(lux, row.lux);
    EXPECT_EQ(TSL2591_Gain, row.final_gain);
    EXPECT_EQ(gain, row.final_gain);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AutoGain,
    testing::Values(
        // Light inside 25x's range: nothing but the plain cycle.
        // (20000 - 2000) / 6.5617 = 2743.20.
        AutoRow{"Steady", 0x10, 1, {{20000, 1000, Next::Stay}}, 0x10, 2743},
        // Darkness climbs the whole ladder in one cycle: three integrations
        // more, the last at 9876x.
        AutoRow{"DarkClimbsToTheTop",
                0x00,
                1,
                {{0, 0, Next::Up}, {0, 0, Next::Up}, {0, 0, Next::Up}, {0, 0, Next::Stay}},
                0x30,
                0},
        // Sun from 9876x down to 1x: (28875 - 6416) / 0.262467 = 85568.9.
        AutoRow{"SunFromTheTop",
                0x30,
                1,
                {{0xFFFF, 0x2000, Next::Down}, {0xFFFF, 0x2000, Next::Down}, {0xFFFF, 0x2000, Next::Down},
                 {28875, 3208, Next::Stay}},
                0x00,
                85568},
        // 25x to 428x when 1913 * 428 * 2 = 1637528 is below 65535 * 25 =
        // 1638375; then (32744 - 3424) / 112.336 = 261.01.
        AutoRow{"UpBelowHalfOfFullScale", 0x10, 1, {{1913, 100, Next::Up}, {32744, 1712, Next::Stay}}, 0x20, 261},
        // 1914 * 428 * 2 = 1638384 is not: (1914 - 200) / 6.5617 = 261.21.
        AutoRow{"StaysAtHalfOfFullScale", 0x10, 1, {{1914, 100, Next::Stay}}, 0x10, 261},
        // Channel 1 counts too: 1913 would go up, an infrared 1914 holds it.
        AutoRow{"Channel1HoldsIt", 0x10, 1, {{1913, 1914, Next::Stay}}, 0x10, 0},
        // At 100 ms full scale is 36863: 1076 * 856 = 921056 < 921575.
        // (18416 - 0) / (100 * 428 / 762) = 327.87.
        AutoRow{"UpAt100ms", 0x10, 0, {{1076, 0, Next::Up}, {18416, 0, Next::Stay}}, 0x20, 327},
        // Nothing above 9876x: (100 - 20) / 2592.13 = 0.03.
        AutoRow{"TopStays", 0x30, 1, {{100, 10, Next::Stay}}, 0x30, 0},
        // Saturated at 1x: the overflow report and 0, the gain stays.
        AutoRow{"OverflowAt1x", 0x00, 1, {{0xFFFF, 0xFFFF, Next::Overflow}}, 0x00, 0},
        // Up, up, then the light jumps: down once more and the bound is
        // reached; the saturated counts stand at 25x, (65535 - 8192) /
        // 6.5617 = 8739.07, and the next cycle starts from 25x.
        AutoRow{"BoundedWhenTheLightJumps",
                0x00,
                1,
                {{0, 0, Next::Up}, {0, 0, Next::Up}, {0xFFFF, 0x1000, Next::Down}, {0xFFFF, 0x1000, Next::Stay}},
                0x10,
                8739}),
    RowName{});

// Before Init the cache holds 0 and 0: 100 ms, 1x, a two-delay wait and
// the 100 ms limit of 0x8FFF.
TEST_F(DriverTest, ReadLuxBeforeInitUsesTime0AndGain1x)
{
    // (323 - 200) / (100/762) = 937.26.
    bus.expect(measure(2, 1, 323, 100) + kClear);
    UWORD lux = 0;
    EXPECT_EQ(read_lux(lux), "INT 0\r\n");
    EXPECT_EQ(lux, 937);
    EXPECT_TRUE(bus.done());

    bus.expect(measure(2, 1, 0x8FFF, 0) + kPowerDown + byte(0xA1, 0x00) + kInterruptClear);
    EXPECT_EQ(read_lux(lux), "INT 0\r\nNumerical overflow!/r/n");
    EXPECT_EQ(lux, 0);
}

// A sensor that never answers: every read fails as 0.
TEST_F(DriverTest, SilentSensorGivesId0AndZeroLux)
{
    bus.expect(init_line() +
               "R B2 1 -> 00\nW A0 93\nR A1 1 -> 00\nW A1 10\nR A1 1 -> 00\nW A1 01\nW AC 01\nW A0 00\n");
    bus.expect(measure(3, 1, 0, 0) + kClear);
    // Thresholds with channel 1 at 0: 328 + 1 = 329, 1312 - 1 = 1311.
    bus.expect(word(0xB6, 0) + thresholds(329, 1311));
    UWORD lux = 1;
    const std::string out = mockbus::console_of([&] {
        TSL2591_Init();
        lux = TSL2591_Read_Lux();
        TSL2591_SET_LuxInterrupt(50, 200);
    });
    EXPECT_EQ(out, "ID = 0x0 \r\nINT 0\r\n");
    EXPECT_EQ(lux, 0);
    EXPECT_EQ(TSL2591_Gain, 0x10);
    EXPECT_EQ(TSL2591_Time, 1);
}

} // namespace
