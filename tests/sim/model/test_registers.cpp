// The sensor model at the bus: addressing, the command byte, the register
// file, reset and presence.
#include "model_fixture.h"

#include <array>

using simtest::Bench;
using simtest::ms;

namespace {

constexpr uint8_t kStatusAint = 0x10;
constexpr uint8_t kStatusNpintr = 0x20;

TEST(Tsl2591Bus, AnswersOnlyAt0x29)
{
    Bench b("0 lux 0");
    EXPECT_EQ(b.read_cmd(0xB2, 1), std::vector<uint8_t>{0x50});
    EXPECT_EQ(b.read_cmd(0xB1, 1), std::vector<uint8_t>{0x00}); // PID

    // 0x52 is the address in the 8-bit form a HAL takes: still not ours.
    for (uint8_t addr : {0x28, 0x2A, 0x39, 0x52, 0x00}) {
        SCOPED_TRACE(int(addr));
        EXPECT_FALSE(b.write({0xA4, 0x55}, addr));
        EXPECT_FALSE(b.dev.start(addr, true));
        EXPECT_EQ(b.dev.read(), 0xFF);
        b.dev.stop();
    }
    EXPECT_EQ(b.dev.peek(0x04), 0x00);
}

TEST(Tsl2591Bus, NormalTransactionsAutoIncrementBothWays)
{
    Bench b("0 lux 0");
    ASSERT_TRUE(b.write({0xA4, 1, 2, 3, 4, 5, 6, 7, 8, 0x09}));
    for (uint8_t r = 0x04; r <= 0x0C; ++r)
        EXPECT_EQ(b.dev.peek(r), r - 3) << int(r);
    EXPECT_EQ(b.read_cmd(0xA4, 9), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // A read without a command goes on from where the pointer stands.
    EXPECT_EQ(b.read_cmd(0xB2, 1), std::vector<uint8_t>{0x50});
    EXPECT_EQ(b.read(2), (std::vector<uint8_t>{0x00, 0x00})); // STATUS, C0DATAL
}

TEST(Tsl2591Bus, WritesKeepOnlyWhatTheRegisterHolds)
{
    struct Case {
        uint8_t reg, written, read_back;
    };
    const Case cases[] = {
        {0x00, 0xFF, 0xD3}, // ENABLE: bits 5, 3, 2 reserved
        {0x01, 0x7F, 0x37}, // CONTROL: bits 6, 3 reserved (7 is SRESET)
        {0x0C, 0xFF, 0x0F}, // PERSIST: 4 bits
        {0x02, 0xFF, 0x00}, // reserved
        {0x11, 0xFF, 0x00}, // PID: read-only
        {0x12, 0x00, 0x50}, // ID: read-only
        {0x13, 0xFF, 0x00}, // STATUS: read-only
        {0x14, 0x55, 0x00}, // C0DATAL: read-only
        {0x17, 0x55, 0x00}, // C1DATAH: read-only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.reg));
        Bench b("0 lux 0");
        b.set(c.reg, c.written);
        EXPECT_EQ(b.dev.peek(c.reg), c.read_back);
        EXPECT_EQ(b.read_cmd(uint8_t(0xA0 | c.reg), 1), std::vector<uint8_t>{c.read_back});
    }
}

TEST(Tsl2591Bus, NonNormalCommandBytesChangeNothing)
{
    // No command bit, and the two reserved transaction types.
    for (uint8_t first : {0x01, 0x81, 0xC1}) {
        SCOPED_TRACE(int(first));
        Bench b("0 lux 0");
        ASSERT_TRUE(b.write({0xB2})); // pointer at ID
        EXPECT_TRUE(b.write({first, 0x13, 0x13}));
        EXPECT_EQ(b.dev.peek(0x00), 0x00);
        EXPECT_EQ(b.dev.peek(0x01), 0x00);
        EXPECT_EQ(b.read(1), std::vector<uint8_t>{0x50});
    }
}

// Sets AINT and NPINTR the way a measurement would: PERSIST 0 raises AINT on
// every result, and the power-up no-persist window 0..0 catches any light.
void raise_both(Bench &b)
{
    b.set(0x01, 0x00); // 100 ms
    b.set(0x00, 0x03);
    b.t += ms(100);
    b.set(0x00, 0x00);
    ASSERT_EQ(b.status() & (kStatusAint | kStatusNpintr), kStatusAint | kStatusNpintr);
}

TEST(Tsl2591Bus, SpecialFunctions)
{
    struct Case {
        uint8_t command;
        bool start_raised;
        uint8_t after; // AINT | NPINTR
    };
    const Case cases[] = {
        {0xE4, false, kStatusAint},                 // force interrupt
        {0xE6, true, kStatusNpintr},                // clear ALS
        {0xE7, true, 0},                            // clear ALS and no-persist
        {0xEA, true, kStatusAint},                  // clear no-persist
        {0xE5, true, kStatusAint | kStatusNpintr},  // reserved
        {0xE0, false, 0},                           // reserved
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.command));
        Bench b("0 counts 500 50");
        if (c.start_raised)
            raise_both(b);
        ASSERT_TRUE(b.write({0xA1})); // pointer at CONTROL
        // The driver sends a data byte after the function; it must not land
        // anywhere (0x13 in ENABLE or CONTROL would power the ADC up).
        EXPECT_TRUE(b.write({c.command, 0x13}));
        EXPECT_EQ(b.status() & (kStatusAint | kStatusNpintr), c.after);
        EXPECT_EQ(b.dev.peek(0x00), 0x00);
        EXPECT_EQ(b.dev.peek(0x01), 0x00);
        EXPECT_EQ(b.read(1), std::vector<uint8_t>{0x00}) << "the pointer moved";
    }
}

TEST(Tsl2591Bus, SoftResetRestoresPowerUpState)
{
    Bench b("0 counts 500 50");
    ASSERT_TRUE(b.write({0xA4, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    b.set(0x01, 0x25);
    b.set(0x00, 0x93);
    b.t += ms(600);
    ASSERT_TRUE(b.write({0xE4}));
    ASSERT_NE(b.ch0(), 0);
    ASSERT_NE(b.status(), 0);

    b.set(0x01, 0x80);
    for (uint8_t r = 0; r < 0x20; ++r)
        EXPECT_EQ(b.dev.peek(r), r == 0x12 ? 0x50 : 0x00) << int(r);
    const uint64_t n = b.dev.integrations();
    b.t += ms(2000);
    EXPECT_EQ(b.dev.integrations(), n) << "the ADC must stop with ENABLE cleared";
    EXPECT_TRUE(b.dev.int_high());
}

TEST(Tsl2591Bus, ReadTransactionDoesNotTearAcrossAnIntegration)
{
    Bench b("0 counts 4660 291"); // 0x1234, 0x0123
    b.set(0x01, 0x00);
    b.set(0x00, 0x03);
    b.t = ms(100) - 1;
    ASSERT_TRUE(b.write({0xB4}));
    ASSERT_TRUE(b.dev.start(0x29, true));
    std::array<uint8_t, 4> got{};
    got[0] = b.dev.read();
    b.t = ms(100); // the integration ends between the bytes
    for (size_t i = 1; i < got.size(); ++i)
        got[i] = b.dev.read();
    b.dev.stop();
    EXPECT_EQ(got, (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(b.ch0(), 0x1234);
    EXPECT_EQ(b.ch1(), 0x0123);
}

TEST(Tsl2591Presence, AbsentSensorNacksAndKeepsItsState)
{
    Bench b("0 counts 500 50\n1000 absent\n2000 present\n");
    b.set(0x01, 0x00);
    b.set(0x04, 0x42);
    b.set(0x00, 0x03);

    b.t = ms(1500);
    EXPECT_FALSE(b.dev.present());
    EXPECT_FALSE(b.dev.start(0x29, false));
    EXPECT_FALSE(b.dev.write(0xA4));
    b.dev.stop();
    EXPECT_FALSE(b.dev.start(0x29, true));
    EXPECT_EQ(b.dev.read(), 0xFF);
    b.dev.stop();
    EXPECT_EQ(b.dev.integrations(), 15u) << "cut from the bus, not from power";

    b.t = ms(2500);
    EXPECT_TRUE(b.dev.present());
    EXPECT_EQ(b.read_cmd(0xA4, 1), std::vector<uint8_t>{0x42});
    EXPECT_EQ(b.ch0(), 500);
}

TEST(Tsl2591Presence, ForcedPresenceOverridesTheScenario)
{
    Bench b("0 lux 10\n1000 absent\n");
    b.dev.force_present(false);
    EXPECT_FALSE(b.write({0xA0, 0x00}));
    b.t = ms(1500);
    b.dev.force_present(true);
    EXPECT_TRUE(b.write({0xA0, 0x00}));
    b.dev.reset_presence();
    EXPECT_FALSE(b.write({0xA0, 0x00}));
    b.t = 0; // the clock never runs back: still absent
    EXPECT_FALSE(b.dev.present());
}

TEST(Tsl2591Presence, BusCutMidTransfer)
{
    Bench b("0 lux 10\n1000 absent\n");
    ASSERT_TRUE(b.dev.start(0x29, false));
    ASSERT_TRUE(b.dev.write(0xA4));
    b.t = ms(1000);
    EXPECT_FALSE(b.dev.write(0x77));
    b.dev.stop();
    b.dev.force_present(true);
    EXPECT_EQ(b.dev.peek(0x04), 0x00);
}

} // namespace
