// The mock bus itself: a driver test is only as strong as the check behind
// it, so the check must catch every kind of difference.
#include "DEV_Config.h"
#include "mock_bus.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using mockbus::MockBus;

// Each text must parse to exactly one transaction and format back unchanged. The last two leave
// the read result and the line level open, and that openness has to survive the round trip too.
TEST(BenchListing, FormatReadsBackWhatParseRead)
{
    const char *lines[] = {"INIT 29", "W A0 93", "R A1 1 -> 13", "R B4 2 -> 34 12", "D 100",
                           "INT -> 255", "R B6 2", "INT"};
    for (const char *l : lines) {
        const auto t = mockbus::parse(l);
        // ASSERT rather than EXPECT, because t[0] below needs an element to exist.
        ASSERT_EQ(t.size(), 1u) << l;
        EXPECT_EQ(mockbus::format(t[0]), l);
    }
}

TEST(BenchListing, RefusesWhatItCannotRead)
{
    // Among these, a two-byte read is given one byte, a number has a trailing letter, and register
    // 100 and level 256 each lie one past what a byte holds.
    for (const char *l : {"W A0", "R B4 2 -> 34", "R B4 3 -> 1 2 3", "X 00", "D 1x", "W 100 00", "INT -> 256"})
        EXPECT_THROW(mockbus::parse(l), std::invalid_argument) << l;
}

TEST(MockBus, AnswersReadsFromTheListAndPassesWhenAllMatch)
{
    MockBus bus;
    bus.expect("INIT 29; R A1 1 -> 13\nR B4 2 -> 34 12  # channel 0\nINT -> 1\nD 100\nW A0 93");
    DEV_I2C_Init(0x29);
    EXPECT_EQ(I2C_Read_Byte(0xA1), 0x13);
    // The list gives bytes in bus order, low byte first: 0x34 | 0x12 << 8 = 0x1234.
    EXPECT_EQ(I2C_Read_Word(0xB4), 0x1234);
    EXPECT_EQ(DEV_Sensor_INT_Read(), 1);
    DEV_Delay_ms(100);
    I2C_Write_Byte(0xA0, 0x93);
    EXPECT_TRUE(bus.done());
}

TEST(MockBus, FailsOnAMismatchShowingExpectedAndActual)
{
    MockBus bus;
    bus.expect("W A0 93\nR B4 2 -> 34 12");
    I2C_Write_Byte(0xA0, 0x00);
    EXPECT_EQ(I2C_Read_Word(0xB6), 0) << "a read off the list answers like a failed one";
    // Kept in a variable because failure is the wanted outcome here and its message is examined
    // below.
    const testing::AssertionResult r = bus.done();
    ASSERT_FALSE(r);
    const std::string msg = r.message();
    EXPECT_NE(msg.find("at transaction 0"), std::string::npos) << msg;
    EXPECT_NE(msg.find("W A0 93"), std::string::npos) << msg;
    EXPECT_NE(msg.find("W A0 00"), std::string::npos) << msg;
    EXPECT_NE(msg.find("R B6 2 -> 00 00"), std::string::npos) << msg;
}

TEST(MockBus, FailsOnLeftoversEitherSide)
{
    MockBus bus;
    bus.expect("W A0 93\nW A0 00");
    I2C_Write_Byte(0xA0, 0x93);
    const testing::AssertionResult missing = bus.done();
    EXPECT_FALSE(missing);
    EXPECT_NE(std::string(missing.message()).find("(nothing more)"), std::string::npos);

    // Now the reverse case: the list is used up and the delay is one transaction too many.
    bus.expect("W A0 93");
    I2C_Write_Byte(0xA0, 0x93);
    DEV_Delay_ms(100);
    EXPECT_FALSE(bus.done());

    // Passes only if the failed check above dropped both the list and the recorded calls.
    EXPECT_TRUE(bus.done()) << "done() starts afresh";
}

TEST(MockBus, ChecksReadResultsAndLineLevelsUnlessLeftOpen)
{
    const std::vector<mockbus::Transaction> seen = mockbus::parse("R B4 2 -> 34 12\nINT -> 0");
    EXPECT_TRUE(mockbus::same_traffic(mockbus::parse("R B4 2\nINT"), seen));
    EXPECT_FALSE(mockbus::same_traffic(mockbus::parse("R B4 2 -> 35 12\nINT"), seen));
    EXPECT_FALSE(mockbus::same_traffic(mockbus::parse("R B4 2\nINT -> 1"), seen));
    // Leaving the bytes open does not leave their number open: a one-byte read never matches a
    // two-byte one.
    EXPECT_FALSE(mockbus::same_traffic(mockbus::parse("R B4 1\nINT"), seen));
}

TEST(StdoutCapture, KeepsTheBytesExactly)
{
    const std::string out = mockbus::console_of([] {
        std::printf("INT 0\r\n");
        std::printf("Numerical overflow!/r/n");
    });
    // The first text ends in a real CR LF, the second in four ordinary characters, and neither may
    // be translated.
    EXPECT_EQ(out, "INT 0\r\nNumerical overflow!/r/n");
}

} // namespace
