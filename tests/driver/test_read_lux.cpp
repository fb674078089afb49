// The measurement cycle: the wait, the INT line, the conversion, saturation
// with its gain step-down and the bounded re-read after it.
//
// Counts per lux: Cpl = atime * again / 762, atime = 100 * (t + 1) ms,
// again 1, 25, 428 or 9876 for gain 0x00, 0x10, 0x20, 0x30. The result is
// (ch0 - 2*ch1) / Cpl truncated, never below 0, at most 65535.
#include "mock_driver.h"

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
    std::string traffic = measure(row.time + 2u, 1, row.ch0, row.ch1) + kClear;
    if (row.saturated)
        traffic += byte(0xA1, row.time); // control: gain 1x, the cycle's time
    bus.expect(traffic);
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
// it is 0x00 the cycle ends at that read with the message and 0.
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
    bus.expect(measure(3, 0, 0xFFFF, 0x1000) + kClear + byte(0xA1, row.control));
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

// A saturated cycle above 1x: the gain read back, one step down through
// the read-modify-write, one pair of re-reads (no zero channel), 100 ms,
// and the conversion at the lowered factor from the re-read counts (the
// mock answers the re-read with other counts to show which are used).
struct StepRow {
    const char *name;
    UBYTE cached_gain, time;
    UWORD ch0, ch1;   // the saturated reads
    UBYTE control;    // the sensor's control register
    UBYTE written;    // (control & 0xCF) | lowered gain
    UWORD ch0b, ch1b; // the re-read
    UBYTE lowered;
    UWORD lux;
};
DRIVERTEST_ROW_NAME(StepRow)

class StepDown : public DriverTest, public testing::WithParamInterface<StepRow> {};

TEST_P(StepDown, LowersTheGainOneStepAndConvertsTheReRead)
{
    const StepRow &row = GetParam();
    cache(row.cached_gain, row.time);
    bus.expect(measure(row.time + 2u, 1, row.ch0, row.ch1) + kClear + byte(0xA1, row.control) +
               byte(0xA1, row.control) + write(0xA1, row.written) + word(0xB4, row.ch0b) +
               word(0xB6, row.ch1b) + "D 100\n");
    UWORD lux = 0;
    EXPECT_EQ(read_lux(lux), "INT 0\r\n");
    EXPECT_EQ(lux, row.lux);
    EXPECT_EQ(TSL2591_Gain, row.lowered);
    EXPECT_EQ(TSL2591_Time, row.time);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StepDown,
    testing::Values(
        // 9876x -> 428x: Cpl 200*428/762 = 112.336; (65535 - 24576) / 112.336 = 364.61.
        StepRow{"From30", 0x30, 1, 0xFFFF, 0x2000, 0x31, 0x21, 0xFFFF, 0x3000, 0x20, 364},
        // 428x -> 25x: Cpl 6.5617; (49152 - 8192) / 6.5617 = 6242.30.
        StepRow{"From20", 0x20, 1, 0xFFFF, 0x2000, 0x21, 0x11, 0xC000, 0x1000, 0x10, 6242},
        // 25x -> 1x: Cpl 0.262467; (65535 - 57344) / 0.262467 = 31207.71.
        StepRow{"From10", 0x10, 1, 0xFFFF, 0x2000, 0x11, 0x01, 0xFFFF, 0x7000, 0x00, 31207},
        // Saturated by channel 1 at 100 ms; Cpl 0.131234; 8192 / 0.131234 = 62423.04.
        StepRow{"From10ByCh1AtTime0", 0x10, 0, 0x8000, 0x8FFF, 0x10, 0x00, 0x8000, 0x3000, 0x00, 62423},
        // The step follows the sensor's gain (0x30), not the cache's (0x10),
        // and bits 7, 6 and 3 go back as read: (0xF9 & 0xCF) | 0x20 = 0xE9.
        StepRow{"FollowsTheSensor", 0x10, 1, 0xFFFF, 0x2000, 0xF9, 0xE9, 0xFFFF, 0x3000, 0x20, 364},
        // At 1x the re-read can exceed a word: 65023 / 0.262467 = 247737,
        // pinned to 65535.
        StepRow{"To1xAbove65535", 0x10, 1, 0xFFFF, 0x2000, 0x11, 0x01, 0xFFFF, 0x0100, 0x00, 65535}),
    RowName{});

// The re-read after a step-down goes on while a channel reads 0, but the
// sensor is powered down by then and a zero stays zero: the driver stops
// after TSL2591_REREAD_LIMIT pairs and converts the last pair it read.
struct ReReadRow {
    const char *name;
    UWORD ch0b, ch1b;  // what every re-read gives ...
    unsigned answered; // ... until this pair (0: never), which gives
    UWORD ch0c, ch1c;  // these counts
    UBYTE control;     // what the set-gain read gives
    UBYTE written;
    UWORD lux;
};
DRIVERTEST_ROW_NAME(ReReadRow)

class ReRead : public DriverTest, public testing::WithParamInterface<ReReadRow> {};

TEST_P(ReRead, IsBounded)
{
    const ReReadRow &row = GetParam();
    static_assert(TSL2591_REREAD_LIMIT >= 2, "the table's second-pair row needs two pairs");
    cache(0x20, 1);
    std::string traffic = measure(3, 1, 0xFFFF, 0xFFFF) + kClear + byte(0xA1, 0x21) + byte(0xA1, row.control) +
                          write(0xA1, row.written);
    const unsigned pairs = row.answered ? row.answered : TSL2591_REREAD_LIMIT;
    for (unsigned i = 1; i <= pairs; ++i) {
        const bool last = i == row.answered;
        traffic += word(0xB4, last ? row.ch0c : row.ch0b) + word(0xB6, last ? row.ch1c : row.ch1b);
    }
    bus.expect(traffic + "D 100\n");
    UWORD lux = 1;
    EXPECT_EQ(read_lux(lux), "INT 0\r\n");
    EXPECT_EQ(lux, row.lux);
    EXPECT_EQ(TSL2591_Gain, 0x10);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReRead,
    testing::Values(
        // Infrared dark next to a saturated channel 0: 65535 / 6.5617 = 9987.53.
        ReReadRow{"DarkInfrared", 0xFFFF, 0x0000, 0, 0, 0, 0x21, 0x11, 9987},
        // The sensor stops answering after the gain read: reads fail as 0,
        // the gain write carries (0 & 0xCF) | 0x10, and 0 counts give 0 lux.
        ReReadRow{"SilentSensor", 0x0000, 0x0000, 0, 0, 0, 0x00, 0x10, 0},
        // A zero pair, then an answer: (65535 - 8192) / 6.5617 = 8739.07.
        ReReadRow{"AnswersOnTheSecondPair", 0x0000, 0x0000, 2, 0xFFFF, 0x1000, 0x21, 0x11, 8739}),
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

    bus.expect(measure(2, 1, 0x8FFF, 0) + kClear + byte(0xA1, 0x00));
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
