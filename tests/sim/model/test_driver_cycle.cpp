// The sensor model under the real driver in virtual time (through the
// driver tests' adapter): the cycle luxmon and Solvane run, and the
// built-in scenarios seen through it.
#include "driver_on_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using mockbus::DriverOnModel;
using mockbus::ModelCycle;

namespace {

constexpr uint64_t ms(uint64_t v) { return v * 1000; }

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
            DriverOnModel d(mockbus::scenario(text));
            d.init();
            // The cycle reads INT before it writes the window for the next.
            const ModelCycle first = d.cycle(50, 200);
            EXPECT_EQ(first.lux, c.lux);
            // Power-up thresholds are all 0: any light is outside both pairs.
            EXPECT_EQ(first.int_high, c.lux == 0);
            const ModelCycle second = d.cycle(50, 200);
            EXPECT_EQ(second.lux, c.lux);
            // Dark is outside too: 0 is below the low threshold of 1.
            EXPECT_EQ(second.int_high, c.inside);
        }
}

TEST(Tsl2591DriverCycle, NoSensorReadsZeroAndLeavesIntHigh)
{
    DriverOnModel d(mockbus::scenario("0 lux 120\n0 absent\n"));
    EXPECT_EQ(d.init(), "ID = 0x0 \r\n");
    const ModelCycle cycle = d.cycle();
    EXPECT_EQ(cycle.lux, 0);
    EXPECT_TRUE(cycle.int_high);
    EXPECT_EQ(d.sensor().integrations(), 0u);
    // On the bus itself: the address goes unanswered and no one drives SDA.
    sim::Tsl2591 &dev = d.sensor();
    EXPECT_FALSE(dev.start(sim::Tsl2591::kAddress, true));
    EXPECT_EQ(dev.read(), 0xFF);
    dev.stop();
}

struct DriverRun {
    std::vector<ModelCycle> cycles;
    std::vector<sim::Light> light; // at the end of each cycle's first integration
};

DriverRun run_builtin(const char *name, uint64_t duration_ms)
{
    const sim::Scenario s = mockbus::builtin(name);
    DriverOnModel d(s);
    d.init();
    DriverRun run;
    while (d.bus().now_us() < ms(duration_ms)) {
        run.cycles.push_back(d.cycle(50, 200));
        run.light.push_back(s.at(run.cycles.back().started_us + ms(200)));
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
        SCOPED_TRACE(::testing::Message() << "cycle " << i << " at " << c.started_us / 1000 << " ms, " << l.lux << " lux");
        step_downs += c.stepped_down;
        overflows_after += c.overflow && step_downs > 0;
        if (c.stepped_down || c.overflow || l.lux > 10000)
            continue;
        if (step_downs == 0)
            EXPECT_EQ(c.lux, UWORD(l.lux));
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
