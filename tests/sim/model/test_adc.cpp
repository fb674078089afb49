// The sensor model's ADC: integration timing, latching, counts from light,
// saturation, interrupts and the INT pin.
#include "model_fixture.h"

#include <cmath>
#include <sstream>

using simtest::Bench;
using simtest::driver_lux;
using simtest::ms;

namespace {

// Bits of the status byte that Bench::status() peeks at register 0x13.
constexpr uint8_t kAvalid = 0x01;
constexpr uint8_t kAint = 0x10;
constexpr uint8_t kNpintr = 0x20;
// Gain factors indexed by the gain field, which the tests write to bits 4 and 5 of register 0x01.
// The low three bits of that register hold the integration time.
constexpr double kAgain[4] = {1.0, 25.0, 428.0, 9876.0};

TEST(Tsl2591Adc, ResultLatchesAfterAtimePlusOneTimes100ms)
{
    for (uint8_t atime = 0; atime <= 5; ++atime) {
        SCOPED_TRACE(int(atime));
        // The time field counts from zero in steps of 100 ms, so atime 2 lasts 300 ms.
        const uint64_t duration = ms(100) * (atime + 1u);
        Bench b("0 lux 120");
        // 0x10 selects gain 1, the 25x that driver_lux is given below.
        b.set(0x01, uint8_t(0x10 | atime));
        // Enabling at an odd instant shows that integrations are timed from the enable and not
        // from multiples of 100 ms on the clock.
        b.t = ms(7);
        b.set(0x00, 0x03);

        // One microsecond before the end nothing may show yet: no valid bit, no counts, no
        // finished integration.
        b.t = ms(7) + duration - 1;
        EXPECT_EQ(b.status() & kAvalid, 0);
        EXPECT_EQ(b.ch0(), 0);
        EXPECT_EQ(b.dev.integrations(), 0u);

        b.t = ms(7) + duration;
        EXPECT_EQ(b.status() & kAvalid, kAvalid);
        EXPECT_EQ(driver_lux(b.ch0(), b.ch1(), 100u * (atime + 1u), 25.0), 120);

        b.t += 2 * duration; // continuous while PON and AEN
        EXPECT_EQ(b.dev.integrations(), 3u);
    }
}

// Follows one sensor through power-down, re-enable, a restart midway and a rewrite of ENABLE. The
// light differs by period, so the counts tell which integration was latched.
TEST(Tsl2591Adc, ResultsSurvivePowerDownAndReEnableRestarts)
{
    Bench b("0 counts 1000 100\n250 counts 2000 200\n1000 counts 3000 300\n");
    b.set(0x01, 0x01); // 200 ms
    b.set(0x00, 0x03);
    b.t = ms(200);
    EXPECT_EQ(b.ch0(), 1000);
    b.t = ms(210);
    // The second integration began at 200 ms and would have ended at 400 ms under the 2000-count
    // light. Still reading 1000 later proves that it was never latched.
    b.set(0x00, 0x00); // the integration under way is lost

    b.t = ms(5000);
    EXPECT_EQ(b.ch0(), 1000);
    EXPECT_EQ(b.ch1(), 100);
    EXPECT_EQ(b.status() & kAvalid, kAvalid);
    EXPECT_EQ(b.dev.integrations(), 1u);

    // Enabling clears AVALID but leaves the old counts readable until the new integration ends at
    // 5200 ms.
    b.set(0x00, 0x03);
    EXPECT_EQ(b.status() & kAvalid, 0) << "AVALID tells of results since AEN was set";
    b.t = ms(5199);
    EXPECT_EQ(b.ch0(), 1000);
    b.t = ms(5200);
    EXPECT_EQ(b.ch0(), 3000);
    EXPECT_EQ(b.status() & kAvalid, kAvalid);

    // Disabled and enabled again mid-way: the count restarts from then.
    b.t = ms(5300);
    // The integration started at 5200 ms would have ended at 5400 ms. Switched off here and on
    // again at 5350 ms, it needs a full 200 ms once more and ends at 5550 ms.
    b.set(0x00, 0x00);
    b.t = ms(5350);
    b.set(0x00, 0x03);
    b.t = ms(5549);
    EXPECT_EQ(b.dev.integrations(), 2u);
    b.t = ms(5550);
    EXPECT_EQ(b.dev.integrations(), 3u);

    // Rewriting ENABLE with the ADC left on does not restart it.
    b.t = ms(5600);
    // 0x93 keeps the two low bits of 0x03 and adds interrupt enables. The integration begun at
    // 5550 ms must still end at 5750 ms; a restart here would move that to 5800 ms.
    b.set(0x00, 0x93);
    b.t = ms(5750);
    EXPECT_EQ(b.dev.integrations(), 4u);
}

TEST(Tsl2591Adc, CatchesUpOnEveryElapsedIntegrationWithTheLightAtItsEnd)
{
    Bench b("0 counts 10 1\n950 counts 20 2\n1001 counts 30 3\n");
    b.set(0x01, 0x00);
    b.set(0x00, 0x03);
    // No call reaches the model between the enable and this instant, so ten results are due at
    // once. Each takes the light at its own end: the last ended at 1000 ms and reads 20, although
    // the light is already at 30 by now.
    b.t = ms(1050);
    EXPECT_EQ(b.dev.integrations(), 10u);
    EXPECT_EQ(b.ch0(), 20); // the tenth ended at 1000 ms
    EXPECT_EQ(b.ch1(), 2);
}

TEST(Tsl2591Adc, GainAndTimeApplyFromTheNextIntegration)
{
    // 100 lux, no infrared: 1x 200 ms gives 100 * 200 * 1 / 762 = 26.2 -> 27
    // counts; 428x 100 ms gives 100 * 100 * 428 / 762 = 5616.8 -> 5617.
    Bench b("0 lux 100 ir 0");
    b.set(0x01, 0x01);
    b.set(0x00, 0x03);
    b.t = ms(100);
    // 0x20 asks for 428x and 100 ms. The integration under way keeps its 200 ms and 1x, so nothing
    // is finished at 199 ms.
    b.set(0x01, 0x20); // mid-integration
    b.t = ms(199);
    EXPECT_EQ(b.dev.integrations(), 0u);
    b.t = ms(200);
    EXPECT_EQ(b.dev.integrations(), 1u);
    // Counts are rounded up so that the driver's truncation does not fall short: 26 counts would
    // convert back to 99 lux.
    EXPECT_EQ(b.ch0(), 27);
    b.t = ms(300);
    EXPECT_EQ(b.dev.integrations(), 2u);
    EXPECT_EQ(b.ch0(), 5617);
}

TEST(Tsl2591Adc, ANewScenarioLightsOnlyLaterIntegrations)
{
    Bench b("0 counts 10 1");
    b.set(0x00, 0x03);
    b.t = ms(150);
    // The model has not been called since the enable at 0, so the result of 100 ms is still
    // outstanding when the light changes. It must come from the old scenario, and the one ending
    // at 200 ms from the new.
    b.dev.set_scenario(simtest::scenario("0 counts 20 2"));
    EXPECT_EQ(b.ch0(), 10) << "the result at 100 ms keeps its light";
    b.t = ms(200);
    EXPECT_EQ(b.ch0(), 20);
}

TEST(Tsl2591Adc, SaturationClipsAtFullScale)
{
    // light is a scenario line without its leading time, which the loop puts in front.
    struct Case {
        uint8_t control;
        const char *light;
        uint16_t ch0, ch1;
    };
    // Each channel clips by itself: counts 40000 and 5 at 100 ms give 36863 and 5.
    const Case cases[] = {
        // The 100 ms ADC tops out at 36863; every longer time at 65535.
        {0x00, "counts 65535 65535", 36863, 36863},
        {0x01, "counts 65535 65535", 65535, 65535},
        {0x05, "counts 65535 65535", 65535, 65535},
        {0x00, "counts 36862 5", 36862, 5},
        {0x00, "counts 40000 5", 36863, 5},
        {0x00, "lux 1000000 ir 0.4", 36863, 36863},
        {0x01, "lux 1000000 ir 0.4", 65535, 65535},
        {0x31, "lux 1000000 ir 0.4", 65535, 65535},
        // Raw counts ignore gain and time.
        {0x31, "counts 1000 100", 1000, 100},
        {0x24, "counts 1000 100", 1000, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.light) + " control " + std::to_string(c.control));
        Bench b(std::string("0 ") + c.light);
        b.set(0x01, c.control);
        b.set(0x00, 0x03);
        // Reads at the very end of the first integration, with its length taken from the low three
        // bits: control 0x24 means (4 + 1) * 100 = 500 ms.
        b.t = ms(100) * ((c.control & 7u) + 1u);
        EXPECT_EQ(b.ch0(), c.ch0);
        EXPECT_EQ(b.ch1(), c.ch1);
    }
}

TEST(Tsl2591Adc, CountsFromLuxWorkedExample)
{
    // 25x, 200 ms: Cpl = 200 * 25 / 762 = 6.5617. At 120 lux the kept part
    // ch0 - 2*ch1 must be the first count at or above 120 * Cpl = 787.40,
    // so 788; ch1 = 0.1 * 787.40 / (1 - 0.2) = 98.43 -> 98; ch0 = 788 + 196.
    Bench b("0 lux 120 ir 0.1");
    b.set(0x01, 0x11);
    b.set(0x00, 0x03);
    b.t = ms(200);
    EXPECT_EQ(b.ch0(), 984);
    EXPECT_EQ(b.ch1(), 98);
    // Closes the loop by hand: (984 - 2 * 98) / 6.5617 = 120.09, which truncates to 120.
    EXPECT_EQ(driver_lux(984, 98, 200, 25.0), 120);
}

// Sweeps gain, time, light and infrared share, and converts the counts back as the driver does.
// The shares stay below 0.5 because the driver subtracts ch1 twice: at 0.5 nothing of ch0 would be
// left.
TEST(Tsl2591Adc, CountsConvertBackToTheScenarioLux)
{
    for (uint8_t gain = 0; gain < 4; ++gain)
        for (uint8_t atime = 0; atime <= 5; ++atime)
            for (double lux : {1.0, 49.0, 50.0, 120.0, 199.0, 200.0, 500.0, 2000.0, 30000.0})
                for (double ir : {0.0, 0.1, 0.3, 0.45}) {
                    std::ostringstream text;
                    text << "0 lux " << lux << " ir " << ir;
                    SCOPED_TRACE(text.str() + " gain " + std::to_string(gain) + " atime " +
                                 std::to_string(atime));
                    Bench b(text.str());
                    b.set(0x01, uint8_t(gain << 4 | atime));
                    b.set(0x00, 0x03);
                    const unsigned atime_ms = 100u * (atime + 1u);
                    b.t = ms(atime_ms);
                    const uint16_t c0 = b.ch0(), c1 = b.ch1();
                    // The same full scale as in SaturationClipsAtFullScale. A channel at this
                    // value no longer follows the light, so converting it back proves nothing.
                    const uint16_t fs = atime == 0 ? 36863 : 65535;
                    if (c0 >= fs || c1 >= fs)
                        continue; // saturated: the driver steps down instead
                    // Counts per lux. At 1x and 100 ms this is 100 / 762 = 0.131, so a single
                    // count is worth 7.62 lux.
                    const double cpl = atime_ms * kAgain[gain] / 762.0;
                    const int got = driver_lux(c0, c1, atime_ms, kAgain[gain]);
                    // Exact where a count is finer than a lux, else within a count.
                    EXPECT_GE(got, int(lux));
                    // When cpl is below 1, rounding up may add as much as one count. For 1 lux at
                    // 1x and 100 ms one count is kept, which reads back as 7, within the limit
                    // int(1 + 7.62) = 8.
                    EXPECT_LE(got, int(lux + (cpl > 1.0 ? 0.0 : 1.0 / cpl)));
                    // Both channels are whole numbers, so the share holds only to within a count:
                    // 98 against 0.1 * 984 = 98.4 in the worked example.
                    EXPECT_LE(std::abs(c1 - ir * c0), 1.0);
                }
}

// Runs integrations of 100 ms against ALS window 100..200 counts and
// returns after how many AINT first showed (0: never within max).
int integrations_until_aint(uint8_t persist, const char *light, int max)
{
    Bench b(std::string("0 ") + light);
    // One block write from register 0x04 to 0x0C: ALS low and high, no-persist low and high, each
    // low byte first, then PERSIST. The no-persist window spans the full range so that it stays
    // quiet. EXPECT is used because ASSERT cannot return from a function with a result.
    EXPECT_TRUE(b.write({0xA4, 100, 0, 200, 0, 0, 0, 0xFF, 0xFF, persist}));
    b.set(0x00, 0x03);
    for (int k = 1; k <= max; ++k) {
        // The status is looked at after every single integration, so k is the exact number of
        // results needed.
        b.t = ms(100) * uint64_t(k);
        if (b.status() & kAint)
            return k;
    }
    return 0;
}

TEST(Tsl2591Interrupts, PersistenceFilter)
{
    struct Case {
        uint8_t persist;
        int needed; // consecutive results outside the window
    };
    // From 4 on the filter needs 5 * (persist - 3) results: 5 for 4, 60 for 15.
    const Case cases[] = {
        {1, 1},   {2, 2},   {3, 3},   {4, 5},   {5, 10},  {6, 15},  {7, 20},  {8, 25},
        {9, 30},  {10, 35}, {11, 40}, {12, 45}, {13, 50}, {14, 55}, {15, 60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.persist));
        // The limit of 70 lies above the longest filter, 60, so a 0 really means that AINT did not
        // come. Each call builds its own Bench, so no count carries over.
        EXPECT_EQ(integrations_until_aint(c.persist, "counts 500 0", 70), c.needed);
        EXPECT_EQ(integrations_until_aint(c.persist, "counts 150 0", 70), 0);
    }
    // PERSIST 0 raises AINT on every result, inside the window or not.
    EXPECT_EQ(integrations_until_aint(0, "counts 150 0", 3), 1);
}

TEST(Tsl2591Interrupts, WindowEdgesAreInside)
{
    struct Case {
        uint16_t ch0;
        bool fires;
    };
    // With PERSIST 1 a single result decides. 100 and 200 themselves are inside the window; one
    // count beyond either edge fires.
    for (const Case c : {Case{99, true}, Case{100, false}, Case{200, false}, Case{201, true}}) {
        SCOPED_TRACE(c.ch0);
        const std::string light = "counts " + std::to_string(c.ch0) + " 0";
        EXPECT_EQ(integrations_until_aint(1, light.c_str(), 1), c.fires ? 1 : 0);
    }
}

TEST(Tsl2591Interrupts, AnInsideResultRestartsTheCount)
{
    // Results at 100..600 ms: out, out, in (300), out, out, out.
    const char *text = "0 counts 500 0\n250 counts 150 0\n350 counts 500 0\n";
    // Once the status is read after each result, once all five are caught up in one go at 599 ms.
    // Both must agree, so catching up has to run the filter on every result and not just on the
    // last.
    for (bool stepwise : {true, false}) {
        SCOPED_TRACE(stepwise);
        Bench b(text);
        // PERSIST 3 needs three in a row. Without the restart the result at 400 ms would be the
        // third outside one and fire too early.
        ASSERT_TRUE(b.write({0xA4, 100, 0, 200, 0, 0, 0, 0xFF, 0xFF, 3}));
        b.set(0x00, 0x03);
        if (stepwise)
            for (int k = 1; k <= 5; ++k) {
                b.t = ms(100) * uint64_t(k);
                ASSERT_EQ(b.status() & kAint, 0) << k;
            }
        b.t = ms(599);
        EXPECT_EQ(b.status() & kAint, 0);
        b.t = ms(600);
        EXPECT_EQ(b.status() & kAint, kAint);
    }
}

TEST(Tsl2591Interrupts, PersistenceCountSurvivesPowerCycles)
{
    // One integration per power-up, as the driver runs it.
    Bench b("0 counts 500 0");
    ASSERT_TRUE(b.write({0xA4, 100, 0, 200, 0, 0, 0, 0xFF, 0xFF, 2}));
    for (int cycle = 1; cycle <= 2; ++cycle) {
        b.set(0x00, 0x03);
        // 150 ms leaves room for one complete 100 ms integration and cuts off the next, so each
        // power-up adds exactly one result.
        b.t += ms(150);
        b.set(0x00, 0x00);
        // Two results are needed and each cycle gives one, so AINT after the second cycle shows
        // that the count outlived the power-down.
        EXPECT_EQ((b.status() & kAint) != 0, cycle == 2) << cycle;
    }
}

TEST(Tsl2591Interrupts, NoPersistThresholds)
{
    struct Case {
        uint16_t low, high, ch0;
        bool fires;
    };
    const Case cases[] = {
        {100, 200, 150, false}, {100, 200, 100, false}, {100, 200, 200, false},
        {100, 200, 99, true},   {100, 200, 201, true},
        {0, 0, 0, false}, // power-up thresholds, dark
        {0, 0, 1, true},  // power-up thresholds, any light
        {0, 0xFFFF, 0xFFFF, false}, // the driver's full range
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high) + " @" + std::to_string(c.ch0));
        Bench b("0 counts " + std::to_string(c.ch0) + " 0");
        // ALS window wide open and a long persistence: only NP can fire.
        ASSERT_TRUE(b.write({0xA4, 0, 0, 0xFF, 0xFF, uint8_t(c.low), uint8_t(c.low >> 8),
                             uint8_t(c.high), uint8_t(c.high >> 8), 15}));
        // 200 ms, because at 100 ms the 0xFFFF case would clip to 36863 and no longer test the
        // upper edge.
        b.set(0x01, 0x01);
        b.set(0x00, 0x03);
        b.t = ms(200);
        // A single result is enough in spite of PERSIST 15. Masking both bits also checks that
        // AINT stays clear.
        EXPECT_EQ(b.status() & (kAint | kNpintr), c.fires ? kNpintr : 0);
    }
}

TEST(Tsl2591Interrupts, IntPinTruthTable)
{
    struct Case {
        bool aint, aien, npintr, npien, pin_high;
    };
    // All sixteen combinations. The pin is active low: it is pulled down when AINT and AIEN are
    // both set, or NPINTR and NPIEN are.
    const Case cases[] = {
        {false, false, false, false, true}, {false, false, false, true, true},
        {false, false, true, false, true},  {false, false, true, true, false},
        {false, true, false, false, true},  {false, true, false, true, true},
        {false, true, true, false, true},   {false, true, true, true, false},
        {true, false, false, false, true},  {true, false, false, true, true},
        {true, false, true, false, true},   {true, false, true, true, false},
        {true, true, false, false, false},  {true, true, false, true, false},
        {true, true, true, false, false},   {true, true, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "AINT " << c.aint << " AIEN " << c.aien << " NPINTR "
                                          << c.npintr << " NPIEN " << c.npien);
        Bench b("0 counts 500 0");
        ASSERT_TRUE(b.write({0xA4, 0, 0, 0xFF, 0xFF})); // ALS never fires by itself
        // PERSIST 0 would raise AINT on any result, even with the window wide open, and spoil the
        // rows that want it clear.
        b.set(0x0C, 1);
        if (c.npintr) { // the power-up no-persist window 0..0 catches any light
            b.set(0x00, 0x03);
            b.t += ms(100);
        }
        if (c.aint) {
            // Command 0xE4 raises AINT directly, without any light outside the window.
            ASSERT_TRUE(b.write({0xE4}));
        }
        // Powered down: the status bits and the pin hold.
        b.set(0x00, uint8_t((c.aien ? 0x10 : 0) | (c.npien ? 0x80 : 0)));
        b.t += ms(5000);
        // Asserted first, since the pin check means nothing unless the status bits match the row.
        ASSERT_EQ(b.status() & (kAint | kNpintr), (c.aint ? kAint : 0) | (c.npintr ? kNpintr : 0));
        EXPECT_EQ(b.dev.int_high(), c.pin_high);
        // 0xE7 clears both interrupts, so the pin must go high whatever is enabled.
        ASSERT_TRUE(b.write({0xE7}));
        EXPECT_TRUE(b.dev.int_high());
    }
}

TEST(Tsl2591Interrupts, SleepAfterInterruptHaltsTheAdcUntilCleared)
{
    for (bool sai : {false, true}) {
        SCOPED_TRACE(sai);
        Bench b("0 counts 500 0");
        b.set(0x0C, 0); // an interrupt after every result
        // The two values differ only in 0x40, the sleep-after-interrupt bit. 0x10 lets AINT drive
        // the pin.
        b.set(0x00, uint8_t(sai ? 0x53 : 0x13));
        b.t = ms(1000);
        // With the sleep bit the first result at 100 ms raises AINT and halts the ADC; without it
        // ten results fit into 1000 ms.
        EXPECT_EQ(b.dev.integrations(), sai ? 1u : 10u);
        EXPECT_FALSE(b.dev.int_high());
        // Clearing AINT with 0xE6 starts the halted ADC afresh from 1000 ms, so its second result
        // comes at 1100 ms. The free-running one ends its eleventh at the same instant.
        ASSERT_TRUE(b.write({0xE6}));
        b.t = ms(1099);
        EXPECT_EQ(b.dev.integrations(), sai ? 1u : 10u);
        b.t = ms(1100);
        EXPECT_EQ(b.dev.integrations(), sai ? 2u : 11u);
    }
}

} // namespace
