// The sensor model under the driver's bus sequence in virtual time: the
// cycle luxmon and Solvane run, and the built-in scenarios seen through it.
#include "bench.h"

#include <algorithm>
#include <cmath>

using simtest::Bench;
using simtest::driver_lux;
using simtest::ms;

namespace {

// The driver's sequences, byte for byte, at time code 1 (200 ms).
struct DriverStyle {
    Bench &b;
    uint8_t gain = 0x10;

    double again() const { return gain == 0x00 ? 1.0 : gain == 0x10 ? 25.0 : gain == 0x20 ? 428.0 : 9876.0; }
    double cpl() const { return (200 * again()) / 762.0; }

    void init()
    {
        b.read_cmd(0xB2, 1);
        b.write({0xA0, 0x93});
        const uint8_t c = b.read_cmd(0xA1, 1)[0];
        b.write({0xA1, uint8_t((c & 0xCF) | 0x10)});
        const uint8_t d = b.read_cmd(0xA1, 1)[0];
        b.write({0xA1, uint8_t((d & 0xF8) | 0x01)});
        b.write({0xAC, 0x01});
        b.write({0xA0, 0x00});
        gain = 0x10;
    }

    struct Cycle {
        uint64_t enabled_at;
        bool int_high;
        int lux;
        bool stepped_down = false;
        bool overflow = false;
    };

    Cycle read_lux()
    {
        Cycle out{b.t, false, 0};
        b.write({0xA0, 0x93});
        b.t += ms(300);
        out.int_high = b.dev.int_high();
        uint16_t c0 = b.ch0(), c1 = b.ch1();
        b.write({0xA0, 0x00});
        b.write({0xA0, 0x93});
        b.write({0xE7, 0x13});
        b.write({0xA0, 0x00});
        if (c0 >= 0xFFFF || c1 >= 0xFFFF) {
            const uint8_t g = b.read_cmd(0xA1, 1)[0] & 0x30;
            if (g == 0) {
                out.overflow = true;
                return out;
            }
            const uint8_t c = b.read_cmd(0xA1, 1)[0];
            gain = uint8_t(((g >> 4) - 1) << 4);
            b.write({0xA1, uint8_t((c & 0xCF) | gain)});
            c0 = b.ch0();
            c1 = b.ch1();
            b.t += ms(100);
            out.stepped_down = true;
        }
        out.lux = driver_lux(c0, c1, 200, again());
        b.t += ms(3); // bus time, roughly what the real cycle adds
        return out;
    }

    void set_lux_interrupt(uint16_t low_lux, uint16_t high_lux)
    {
        const int c1 = b.ch1();
        auto clamp = [](int v) { return uint16_t(std::clamp(v, 0, 0xFFFF)); };
        const uint16_t high = clamp(int(high_lux * cpl()) + 2 * c1 - 1);
        const uint16_t low = clamp(int(low_lux * cpl()) + 2 * c1 + 1);
        b.write({0xA0, 0x93});
        const uint8_t writes[8][2] = {
            {0xA4, uint8_t(low)}, {0xA5, uint8_t(low >> 8)}, {0xA6, uint8_t(high)}, {0xA7, uint8_t(high >> 8)},
            {0xA8, 0x00},         {0xA9, 0x00},              {0xAA, 0xFF},          {0xAB, 0xFF},
        };
        for (const auto &w : writes)
            b.write({w[0], w[1]});
        b.write({0xA0, 0x00});
    }
};

TEST(Tsl2591DriverCycle, ReadsBackTheLuxAndSignalsTheWindow)
{
    // At 25x and 200 ms a count is 0.15 lux, and channel 0 is the first
    // count at or above L * Cpl: every integer lux reads back exactly. The
    // window's thresholds sit one count inside L * Cpl at each end, so 50 lux
    // (a count at 328.08 -> 329 = low threshold) is inside and 200 lux
    // (1312.34 -> 1313, above 1312 - 1) is outside.
    struct Case {
        int lux;
        bool inside;
    };
    const Case cases[] = {{0, false},   {20, false},  {49, false},  {50, true},  {51, true},
                          {120, true},  {199, true},  {200, false}, {500, false}, {2000, false}};
    for (const Case &c : cases)
        for (double ir : {0.0, 0.1, 0.3}) {
            const std::string text = "0 lux " + std::to_string(c.lux) + " ir " + std::to_string(ir);
            SCOPED_TRACE(text);
            Bench b(text);
            DriverStyle d{b};
            d.init();
            const auto first = d.read_lux();
            EXPECT_EQ(first.lux, c.lux);
            // Power-up thresholds are all 0: any light is outside both pairs.
            EXPECT_EQ(first.int_high, c.lux == 0);
            d.set_lux_interrupt(50, 200);
            const auto second = d.read_lux();
            EXPECT_EQ(second.lux, c.lux);
            // Dark is outside too: 0 is below the low threshold of 1.
            EXPECT_EQ(second.int_high, c.inside);
        }
}

TEST(Tsl2591DriverCycle, NoSensorReadsZeroAndLeavesIntHigh)
{
    Bench b("0 lux 120\n0 absent\n");
    DriverStyle d{b};
    d.init();
    const auto cycle = d.read_lux();
    EXPECT_EQ(b.read_cmd(0xB2, 1), std::vector<uint8_t>{0xFF}); // no one drives SDA
    EXPECT_TRUE(cycle.int_high);
    EXPECT_EQ(b.dev.integrations(), 0u);
}

struct DriverRun {
    std::vector<DriverStyle::Cycle> cycles;
    std::vector<sim::Light> light; // at the end of each cycle's integration
};

DriverRun run_builtin(const char *name, uint64_t duration_ms)
{
    sim::Scenario s;
    std::string error;
    EXPECT_TRUE(s.load(name, &error)) << error;
    const sim::Scenario copy = s;
    Bench b(std::move(s));
    DriverStyle d{b};
    d.init();
    DriverRun run;
    while (b.t < ms(duration_ms)) {
        run.cycles.push_back(d.read_lux());
        run.light.push_back(copy.at(run.cycles.back().enabled_at + ms(200)));
        d.set_lux_interrupt(50, 200);
    }
    return run;
}

TEST(Tsl2591DriverCycle, DemoCrossesTheWindowSaturatesAndGoesDark)
{
    const DriverRun run = run_builtin("demo", 20000);
    bool released_inside = false, asserted_below = false, asserted_above = false, dark = false;
    int step_downs = 0, overflows_after = 0;
    for (size_t i = 1; i < run.cycles.size(); ++i) {
        const auto &c = run.cycles[i];
        const sim::Light &l = run.light[i];
        SCOPED_TRACE(::testing::Message() << "cycle " << i << " at " << c.enabled_at / 1000 << " ms, " << l.lux << " lux");
        step_downs += c.stepped_down;
        overflows_after += c.overflow && step_downs > 0;
        if (c.stepped_down || c.overflow || l.lux > 10000)
            continue;
        if (step_downs == 0)
            EXPECT_EQ(c.lux, int(l.lux));
        else // 1x: a count is 3.8 lux
            EXPECT_NEAR(c.lux, l.lux, 762.0 / 200);
        // The window judged with the previous cycle's thresholds.
        if (run.light[i - 1].lux != l.lux)
            continue;
        released_inside |= c.int_high && l.lux >= 50 && l.lux < 200;
        asserted_below |= !c.int_high && l.lux > 0 && l.lux < 50;
        asserted_above |= !c.int_high && l.lux > 200;
        dark |= l.lux == 0 && c.lux == 0;
    }
    EXPECT_TRUE(released_inside);
    EXPECT_TRUE(asserted_below);
    EXPECT_TRUE(asserted_above);
    EXPECT_TRUE(dark);
    EXPECT_EQ(step_downs, 1) << "25x -> 1x once, then the gain stays";
    EXPECT_GE(overflows_after, 1) << "at least one saturated cycle at 1x";

    // The second period starts over with the window, now at 1x.
    const DriverRun two = run_builtin("demo", 21500);
    EXPECT_EQ(two.light.back().lux, 120.0);
    EXPECT_NEAR(two.cycles.back().lux, 120, 762.0 / 200);
}

TEST(Tsl2591DriverCycle, OtherBuiltins)
{
    const DriverRun steady = run_builtin("steady", 3000);
    const DriverRun dark = run_builtin("dark", 3000);
    for (size_t i = 0; i < steady.cycles.size(); ++i) {
        EXPECT_EQ(steady.cycles[i].lux, 120);
        EXPECT_EQ(steady.cycles[i].int_high, i > 0);
        EXPECT_EQ(dark.cycles[i].lux, 0);
    }

    const DriverRun sat = run_builtin("saturate", 3000);
    EXPECT_TRUE(sat.cycles[0].stepped_down);
    for (size_t i = 1; i < sat.cycles.size(); ++i)
        EXPECT_TRUE(sat.cycles[i].overflow) << i;

    const DriverRun window = run_builtin("window", 12000);
    int flips = 0;
    for (size_t i = 1; i < window.cycles.size(); ++i) {
        EXPECT_FALSE(window.cycles[i].stepped_down || window.cycles[i].overflow);
        flips += window.cycles[i].int_high != window.cycles[i - 1].int_high;
    }
    EXPECT_GE(flips, 6) << "the window is crossed again and again";
}

} // namespace
