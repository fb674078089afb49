// Scenarios: the text format, its errors, loading, and the seeded generator.
#include "model_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>

using simtest::ms;
using simtest::scenario;

namespace {

TEST(Scenario, ParsesStepsCommentsAndLoop)
{
    // One text covers the accepted layouts: a full comment line, a trailing comment, a blank line,
    // a carriage return before the newline, and a tab between fields.
    const sim::Scenario s = scenario(
        "# a day in the lab\n"
        "0    lux 120        # inside\n"
        "\n"
        "1000 lux 20 ir 0.3\r\n"
        "2000\tcounts 500 50\n"
        "3000 absent\n"
        "3500 lux 7\n"
        "4000 present\n"
        "loop 5000\n");
    // The loop line sets the period and adds no step of its own, so six timed lines give six
    // steps.
    ASSERT_EQ(s.steps.size(), 6u);
    EXPECT_EQ(s.loop_us, ms(5000));

    // Only the fields that fit the kind of light are compared: ch0 when raw is set, lux and ir
    // otherwise. The rest are fillers.
    struct Probe {
        uint64_t t_ms;
        bool raw;
        double lux, ir;
        uint16_t ch0;
        bool present;
    };
    // An ir of 0.1 is what a lux line without its own ir must yield. The period is half-open: 5000
    // wraps to 0, and 8200 wraps to 3200, where the sensor is absent but the 500 counts remain.
    const Probe probes[] = {
        {0, false, 120, 0.1, 0, true},      {999, false, 120, 0.1, 0, true},
        {1000, false, 20, 0.3, 0, true},    {2500, true, 0, 0, 500, true},
        {3200, true, 0, 0, 500, false},     // absent keeps the light
        {3600, false, 7, 0.1, 0, false},    // light changes, still absent
        {4500, false, 7, 0.1, 0, true},     {5000, false, 120, 0.1, 0, true}, // looped
        {8200, true, 0, 0, 500, false},
    };
    for (const Probe &p : probes) {
        SCOPED_TRACE(p.t_ms);
        const sim::Light l = s.at(ms(p.t_ms));
        EXPECT_EQ(l.raw, p.raw);
        EXPECT_EQ(l.present, p.present);
        if (p.raw) {
            EXPECT_EQ(l.ch0, p.ch0);
            // The text has a single counts line, so the expected channel 1 is a constant and not a
            // Probe field.
            EXPECT_EQ(l.ch1, 50);
        } else {
            EXPECT_EQ(l.lux, p.lux);
            EXPECT_EQ(l.ir_share, p.ir);
        }
    }
}

TEST(Scenario, BeforeTheFirstStepAndAfterTheLast)
{
    // The first step starts at 500, so time 0 must be dark and present by default. 1200 wraps to
    // 200, which is also before the first step, yet there the light is 10, carried over from the
    // previous period.
    const sim::Scenario looped = scenario("500 lux 10\nloop 1000\n");
    EXPECT_EQ(looped.at(0).lux, 0.0);
    EXPECT_TRUE(looped.at(0).present);
    EXPECT_EQ(looped.at(ms(600)).lux, 10.0);
    EXPECT_EQ(looped.at(ms(1200)).lux, 10.0) << "the last step holds into the next period";

    const sim::Scenario once = scenario("0 lux 1\n500 lux 10\n");
    // Without a loop the last step holds without end. The probe is 1e12 us, well past what 32 bits
    // can hold.
    EXPECT_EQ(once.at(ms(1000ull * 1000 * 1000)).lux, 10.0);

    // Steps at one time: the later line wins.
    EXPECT_EQ(scenario("0 lux 1\n0 lux 2\n").at(0).lux, 2.0);
}

TEST(Scenario, RejectsBadLinesWithTheirNumber)
{
    // where is the required start of the message: the source name given to parse, then the line
    // number.
    struct Case {
        const char *text;
        const char *where;
    };
    // The last two cases concern the text as a whole, so their messages carry no line number. A
    // loop of 500 fails because it must lie after the last step, also at 500. The twenty-digit
    // time exceeds a 64-bit integer.
    const Case cases[] = {
        {"0 lux\n", "t:1:"},
        {"0 lux 120\nabc lux 5\n", "t:2:"},
        {"-5 lux 5\n", "t:1:"},
        {"0 lux -1\n", "t:1:"},
        {"0 lux nan\n", "t:1:"},
        {"0 lux inf\n", "t:1:"},
        {"0 lux 12abc\n", "t:1:"},
        {"0 lux 10 ir 0.5\n", "t:1:"},
        {"0 lux 10 ir -0.1\n", "t:1:"},
        {"0 lux 10 ir\n", "t:1:"},
        {"0 lux 10 glow 0.2\n", "t:1:"},
        {"0 counts 65536 0\n", "t:1:"},
        {"0 counts 10\n", "t:1:"},
        {"0 counts 10 -1\n", "t:1:"},
        {"0 absent now\n", "t:1:"},
        {"0 glow 3\n", "t:1:"},
        {"0\n", "t:1:"},
        {"100 lux 1\n50 lux 2\n", "t:2:"},
        {"0 lux 1\nloop 0\n", "t:2:"},
        {"0 lux 1\nloop\n", "t:2:"},
        {"0 lux 1\nloop 100\nloop 200\n", "t:3:"},
        {"99999999999999999999 lux 1\n", "t:1:"},
        {"0 lux 1\n500 lux 2\nloop 500\n", "t: the loop period"},
        {"# nothing\n\n", "t: no steps"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The known 42 lux exposes a partial commit: in the second case the first line is valid,
        // and storing it early would make at(0) read 120.
        sim::Scenario s = scenario("0 lux 42\n");
        std::string error;
        EXPECT_FALSE(s.parse(c.text, "t", &error));
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(error.rfind(c.where, 0), 0u) << error;
        EXPECT_EQ(s.at(0).lux, 42.0) << "a failed parse leaves the scenario as it was";
        // The error pointer is optional; a null one must still give a plain false.
        EXPECT_FALSE(s.parse(c.text, "t", nullptr));
    }
}

TEST(Scenario, LoadsBuiltinsAndFiles)
{
    // Taken by value because the listed random entry is a pattern, not a loadable name, and gets a
    // real seed below.
    for (std::string name : sim::Scenario::builtin_names()) {
        if (name == "random:<seed>")
            name = "random:7";
        SCOPED_TRACE(name);
        sim::Scenario s;
        std::string error;
        EXPECT_TRUE(s.load(name, &error)) << error;
        EXPECT_FALSE(s.steps.empty());
    }

    // The inner braces close the stream, which flushes the file before load reads it.
    const std::string path = ::testing::TempDir() + "sim_model_scenario.txt";
    {
        std::ofstream f(path);
        f << "0 lux 80\n250 counts 3 4\n";
    }
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(s.load(path, &error)) << error;
    EXPECT_EQ(s.at(ms(100)).lux, 80.0);
    EXPECT_EQ(s.at(ms(300)).ch1, 4);
    {
        std::ofstream f(path);
        f << "0 lux 80\n250 count 3 4\n";
    }
    EXPECT_FALSE(s.load(path, &error));
    EXPECT_EQ(error.rfind(path + ":2:", 0), 0u) << error;
    std::remove(path.c_str());

    for (const char *bad : {"bogus", "random:", "random:x", "random:-1", "/nonexistent/scenario"}) {
        SCOPED_TRACE(bad);
        // Cleared so that a message left from the previous name cannot satisfy the search below.
        error.clear();
        EXPECT_FALSE(s.load(bad, &error));
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
}

TEST(Scenario, RandomIsDeterministicAndCoversEveryCase)
{
    auto load = [](const char *name) {
        sim::Scenario s;
        std::string error;
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot be
        // used in a lambda that returns one.
        EXPECT_TRUE(s.load(name, &error)) << error;
        return s;
    };
    // Doubles are compared exactly: the same seed must reproduce identical values, not merely
    // close ones.
    auto same = [](const sim::Scenario &a, const sim::Scenario &b) {
        if (a.steps.size() != b.steps.size() || a.loop_us != b.loop_us)
            return false;
        for (size_t i = 0; i < a.steps.size(); ++i) {
            const sim::Light &x = a.steps[i].light, &y = b.steps[i].light;
            if (a.steps[i].t_us != b.steps[i].t_us || x.lux != y.lux || x.raw != y.raw ||
                x.present != y.present || x.ir_share != y.ir_share)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(same(load("random:12345"), load("random:12345")));
    EXPECT_FALSE(same(load("random:12345"), load("random:12346")));

    // The seeds include both ends of the unsigned 64-bit range, 0 and 2^64 - 1.
    for (const char *name : {"random:0", "random:1", "random:12345", "random:18446744073709551615"}) {
        SCOPED_TRACE(name);
        const sim::Scenario s = load(name);
        bool below = false, inside = false, above = false, dark = false, saturating = false, absent = false;
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const sim::Light &l = s.steps[i].light;
            // The last step has no successor, so it ends where the loop wraps.
            const uint64_t end = i + 1 < s.steps.size() ? s.steps[i + 1].t_us : s.loop_us;
            const uint64_t len = end - s.steps[i].t_us;
            EXPECT_GE(len, ms(500));
            EXPECT_LE(len, ms(3000));
            // An absent step counts only as absent; its light must not help to fill the other
            // cases.
            if (!l.present) {
                absent = true;
                continue;
            }
            // Saturation may come from either form, full-scale raw counts or a very high lux. Raw
            // steps then leave the loop body, as the bands below are defined in lux.
            saturating |= l.raw ? l.ch0 == 0xFFFF : l.lux >= 200000;
            if (l.raw)
                continue;
            dark |= l.lux == 0;
            below |= l.lux > 0 && l.lux < 50;
            inside |= l.lux >= 50 && l.lux <= 200;
            above |= l.lux > 200 && l.lux < 10000;
        }
        EXPECT_TRUE(below && inside && above && dark && saturating && absent)
            << below << inside << above << dark << saturating << absent;
        EXPECT_TRUE(s.steps.front().light.present);
        // Absent never lasts past one step.
        for (size_t i = 1; i < s.steps.size(); ++i)
            EXPECT_TRUE(s.steps[i - 1].light.present || s.steps[i].light.present) << i;
    }
}

} // namespace

// The day: night to night through every decade the sensor spans, each step
// long enough for a settling cycle and measured ones at ~0.33 s a cycle, a
// dawn and a dusk that move one way, and a cloud between bright steps that
// takes the light below what 25x holds.
TEST(Scenario, DayRunsFromNightThroughNoonBackToNight)
{
    sim::Scenario s;
    std::string error;
    ASSERT_TRUE(s.load("day", &error)) << error;
    ASSERT_GT(s.loop_us, 0u) << "a day ends in the next night";

    std::vector<double> lux;
    std::set<int> decades;
    for (size_t i = 0; i < s.steps.size(); ++i) {
        const sim::Light &l = s.steps[i].light;
        // The decade computed below needs a lux value above 0, so raw steps are ruled out here
        // first.
        ASSERT_TRUE(l.present && !l.raw) << i;
        const uint64_t end = i + 1 < s.steps.size() ? s.steps[i + 1].t_us : s.loop_us;
        EXPECT_GE(end - s.steps[i].t_us, ms(1200)) << "step " << i << " too short to judge";
        lux.push_back(l.lux);
        // floor rounds toward minus infinity, so 0.2 lux (log10 about -0.7) lands in decade -1 and
        // 80000 (about 4.9) in decade 4.
        decades.insert(int(std::floor(std::log10(l.lux))));
    }
    EXPECT_EQ(lux.front(), 0.2);
    EXPECT_EQ(*std::max_element(lux.begin(), lux.end()), 80000.0);
    // Set equality works both ways: no decade from 0.1 to 100000 lux may be skipped, and none
    // outside may appear.
    EXPECT_EQ(decades, (std::set<int>{-1, 0, 1, 2, 3, 4}));
    EXPECT_LT(lux.back(), 1.0);

    // Dawn up to the first step in full daylight, dusk down from the last.
    auto bright = [](double l) { return l >= 10000; };
    const auto dawn_end = std::find_if(lux.begin(), lux.end(), bright);
    // base() of a reverse iterator points one past the element found, so the - 1 steps back onto
    // the last bright step.
    const auto dusk_start = std::find_if(lux.rbegin(), lux.rend(), bright).base() - 1;
    ASSERT_NE(dawn_end, lux.end());
    // The + 1 takes the first bright step into the check. Equal neighbours still pass as sorted.
    EXPECT_TRUE(std::is_sorted(lux.begin(), dawn_end + 1));
    EXPECT_TRUE(std::is_sorted(dusk_start, lux.end(), std::greater<>()));
    EXPECT_GE(std::count_if(dawn_end, dusk_start, [&](double l) { return !bright(l); }), 1)
        << "no cloud between the bright steps";
    // The range end is exclusive, so + 1 counts the last bright step too.
    EXPECT_GE(std::count_if(dawn_end, dusk_start + 1, bright), 4);
}
