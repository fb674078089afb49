// Initialisation and the control register: the start-up sequence, the
// read-modify-write of gain and time, the getters and the refused codes.
#include "mock_driver.h"

namespace {

using namespace drivertest;
using namespace drivertest::listing;

// Taken during static initialisation, before any test touches the cache.
const UBYTE gain_at_start = TSL2591_Gain;
const UBYTE time_at_start = TSL2591_Time;

TEST(DriverCache, IsZeroWhenTheProgramStarts)
{
    EXPECT_EQ(gain_at_start, 0x00);
    EXPECT_EQ(time_at_start, 0);
}

// The start-up sequence. `control` is what the sensor's control register
// answers; each setter keeps bits 7, 6 and 3 and the other field as read.
struct InitRow {
    const char *name;
    const char *traffic; // after the INIT line
    const char *console;
};
DRIVERTEST_ROW_NAME(InitRow)

class Init : public DriverTest, public testing::WithParamInterface<InitRow> {};

TEST_P(Init, BindsPrintsTheIdAndSetsGain25xTime200ms)
{
    const InitRow &row = GetParam();
    bus.expect(init_line() + row.traffic);
    UBYTE result = 0xEE;
    EXPECT_EQ(mockbus::console_of([&] { result = TSL2591_Init(); }), row.console);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(TSL2591_Gain, 0x10);
    EXPECT_EQ(TSL2591_Time, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Init,
    testing::Values(
        // Sensor out of reset: ID 0x50, control 0x00 (1x, 100 ms).
        // (0x00 & 0xCF) | 0x10 = 0x10; (0x10 & 0xF8) | 0x01 = 0x11.
        InitRow{"FromReset",
                "R B2 1 -> 50\n"
                "W A0 93\n"
                "R A1 1 -> 00\n"
                "W A1 10\n"
                "R A1 1 -> 10\n"
                "W A1 11\n"
                "W AC 01\n"
                "W A0 00\n",
                "ID = 0x50 \r\n"},
        // ID printed upper-case without a leading zero. Control 0xCE:
        // (0xCE & 0xCF) | 0x10 = 0xDE; the sensor answers 0xDE next,
        // (0xDE & 0xF8) | 0x01 = 0xD9.
        InitRow{"KeepsOtherBitsAsTheSensorHoldsThem",
                "R B2 1 -> 0A\n"
                "W A0 93\n"
                "R A1 1 -> CE\n"
                "W A1 DE\n"
                "R A1 1 -> DE\n"
                "W A1 D9\n"
                "W AC 01\n"
                "W A0 00\n",
                "ID = 0xA \r\n"},
        // No sensor: every read fails as 0, so the writes carry just the
        // new field, and the cache is set all the same.
        InitRow{"SilentSensor",
                "R B2 1 -> 00\n"
                "W A0 93\n"
                "R A1 1 -> 00\n"
                "W A1 10\n"
                "R A1 1 -> 00\n"
                "W A1 01\n"
                "W AC 01\n"
                "W A0 00\n",
                "ID = 0x0 \r\n"}),
    RowName{});

// The programs' loop once, as a bus analyser would list it. Cpl at time
// code 1 and gain 25x is 200 * 25 / 762 = 6.5617; channels 1000 and 100 give
// (1000 - 2*100) / 6.5617 = 121.92 -> 121 lux. The window: 50 * 6.5617 =
// 328.08 -> 328, + 2*100 + 1 = 529 = 0x0211; 200 * 6.5617 = 1312.34 -> 1312,
// + 200 - 1 = 1511 = 0x05E7.
TEST_F(DriverTest, InitThenOneCycleOfTheProgramLoop)
{
    bus.expect(init_line() + R"(
        R B2 1 -> 50
        W A0 93
        R A1 1 -> 00
        W A1 10
        R A1 1 -> 10
        W A1 11
        W AC 01
        W A0 00
    )");
    bus.expect(R"(
        W A0 93
        D 100
        D 100
        D 100
        INT -> 1
        R B4 2 -> E8 03   # channel 0: 1000
        R B6 2 -> 64 00   # channel 1: 100
        W A0 00
        W A0 93
        W E7 13
        W A0 00
    )");
    bus.expect(R"(
        R B6 2 -> 64 00
        W A0 93
        W A4 11
        W A5 02
        W A6 E7
        W A7 05
        W A8 00
        W A9 00
        W AA FF
        W AB FF
        W A0 00
    )");
    UWORD lux = 0;
    const std::string out = mockbus::console_of([&] {
        TSL2591_Init();
        lux = TSL2591_Read_Lux();
        TSL2591_SET_LuxInterrupt(50, 200);
    });
    EXPECT_EQ(out, "ID = 0x50 \r\nINT 0\r\n");
    EXPECT_EQ(lux, 121);
}

// Read-modify-write of the control register. The cache starts at gain 0x30
// and time 4, unlike the sensor, to show that the field a setter does not
// change is written back as the sensor holds it and stays as it was in the
// cache.
struct ControlRow {
    const char *name;
    bool gain; // Set_Gain, else Set_IntegralTime
    UBYTE arg;
    UBYTE control; // what the sensor answers
    UBYTE written;
};
DRIVERTEST_ROW_NAME(ControlRow)

class ControlWrite : public DriverTest, public testing::WithParamInterface<ControlRow> {};

TEST_P(ControlWrite, KeepsTheOtherFieldsAsTheSensorHoldsThem)
{
    const ControlRow &row = GetParam();
    cache(0x30, 4);
    bus.expect(byte(0xA1, row.control) + write(0xA1, row.written));
    EXPECT_EQ(mockbus::console_of([&] {
                  if (row.gain)
                      TSL2591_Set_Gain(row.arg);
                  else
                      TSL2591_Set_IntegralTime(row.arg);
              }),
              "");
    EXPECT_EQ(TSL2591_Gain, row.gain ? row.arg : 0x30);
    EXPECT_EQ(TSL2591_Time, row.gain ? 4 : row.arg);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ControlWrite,
    testing::Values(
        // (0x13 & 0xCF) | 0x20 = 0x23: time 3 from the sensor, not 4 from the cache.
        ControlRow{"Gain20On13", true, 0x20, 0x13, 0x23},
        // (0x13 & 0xF8) | 0 = 0x10.
        ControlRow{"Time0On13", false, 0, 0x13, 0x10},
        // (0xC8 & 0xCF) | 0x10 = 0xD8: bits 7, 6 and 3 go back as read.
        ControlRow{"Gain10OnC8", true, 0x10, 0xC8, 0xD8},
        // Gain code 0x00 is a valid code: (0x35 & 0xCF) | 0 = 0x05.
        ControlRow{"Gain00Accepted", true, 0x00, 0x35, 0x05},
        // 5 is the last valid time code: (0x10 & 0xF8) | 5 = 0x15.
        ControlRow{"Time5Accepted", false, 5, 0x10, 0x15},
        // (0xFF & 0xF8) | 2 = 0xFA.
        ControlRow{"Time2OnFF", false, 2, 0xFF, 0xFA}),
    RowName{});

// The getters take their field from the sensor and refresh that half of
// the cache only.
struct GetRow {
    const char *name;
    UBYTE control;
    UBYTE gain; // control & 0x30
    UBYTE time; // control & 0x07
};
DRIVERTEST_ROW_NAME(GetRow)

class ControlRead : public DriverTest, public testing::WithParamInterface<GetRow> {};

TEST_P(ControlRead, RefreshesOneHalfOfTheCache)
{
    const GetRow &row = GetParam();
    cache(0x20, 3);
    bus.expect(byte(0xA1, row.control));
    EXPECT_EQ(TSL2591_Get_Gain(), row.gain);
    EXPECT_EQ(TSL2591_Gain, row.gain);
    EXPECT_EQ(TSL2591_Time, 3);
    EXPECT_TRUE(bus.done());

    cache(0x20, 3);
    bus.expect(byte(0xA1, row.control));
    EXPECT_EQ(TSL2591_Get_IntegralTime(), row.time);
    EXPECT_EQ(TSL2591_Time, row.time);
    EXPECT_EQ(TSL2591_Gain, 0x20);
}

INSTANTIATE_TEST_SUITE_P(Rows, ControlRead,
                         testing::Values(GetRow{"D5", 0xD5, 0x10, 5}, GetRow{"C8", 0xC8, 0x00, 0},
                                         // Codes 6 and 7 are not the driver's, but the register can hold them.
                                         GetRow{"37", 0x37, 0x30, 7}, GetRow{"00", 0x00, 0x00, 0}),
                         RowName{});

// Refused codes: the message, nothing on the bus, the cache as it was.
struct ErrorRow {
    const char *name;
    bool gain;
    UBYTE arg;
    const char *console;
};
DRIVERTEST_ROW_NAME(ErrorRow)

class ParameterError : public DriverTest, public testing::WithParamInterface<ErrorRow> {};

TEST_P(ParameterError, PrintsAndChangesNothing)
{
    const ErrorRow &row = GetParam();
    cache(0x20, 3);
    EXPECT_EQ(mockbus::console_of([&] {
                  if (row.gain)
                      TSL2591_Set_Gain(row.arg);
                  else
                      TSL2591_Set_IntegralTime(row.arg);
              }),
              row.console);
    EXPECT_EQ(TSL2591_Gain, 0x20);
    EXPECT_EQ(TSL2591_Time, 3);
    // TearDown checks that the bus saw nothing.
}

INSTANTIATE_TEST_SUITE_P(Rows, ParameterError,
                         testing::Values(ErrorRow{"Gain40", true, 0x40, "Gain Parameter Error\r\n"},
                                         ErrorRow{"Gain01", true, 0x01, "Gain Parameter Error\r\n"},
                                         ErrorRow{"GainFF", true, 0xFF, "Gain Parameter Error\r\n"},
                                         ErrorRow{"Time6", false, 6, "Integral Time Parameter Error\r\n"},
                                         ErrorRow{"Time255", false, 255, "Integral Time Parameter Error\r\n"}),
                         RowName{});

} // namespace
