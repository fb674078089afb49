// The demo's table: each cycle goes to the step whose light its reading
// latched, found from the bus trace's timing, not from when it was read.
#include "light_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace transcript;

namespace {

sim::Scenario scenario(const std::string &text)
{
    sim::Scenario s;
    std::string error;
    EXPECT_TRUE(s.parse(text, "test", &error)) << error;
    return s;
}

std::vector<size_t> lux_per_row(const StepTable &t)
{
    std::vector<size_t> out;
    for (const StepRow &r : t.rows)
        out.push_back(r.cycles.size());
    return out;
}

} // namespace

// Enable at 0.88 s with 100 ms integrations: the read at 1.02 s gives the
// integration that ended at 0.98 s, still under the first step's light; the
// next cycle's read at 1.42 s (enable 1.10 s, 200 ms: ended 1.30 s) is the
// second step's. A cycle the trace has no reading for stays unplaced.
TEST(LightSteps, ACycleGoesToTheLightItsIntegrationEndedUnder)
{
    const sim::Scenario s = scenario("0 lux 120\n1000 lux 20 ir 0.2\n1500 absent\n");
    const std::vector<TraceLine> trace = {
        {0.88, "W A1 10"},         {0.88, "W A0 93"}, {1.02, "R B4 2 -> D8 03"},
        {1.03, "W E7 13"},         {1.04, "W A0 00"}, {1.10, "W A1 11"},
        {1.10, "W A0 93"},         {1.42, "R B4 2 -> 20 00"}, {1.43, "W E7 13"},
        {1.60, "R B4 2 NACK ENXIO"}, {1.70, "W A0 00"}};
    const std::vector<Cycle> cycles = {{true, false, 120}, {false, false, 20}, {false, false, 7}};
    const StepTable t = step_table(s, cycles, trace);
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.rows[0].applied, "120 lux");
    EXPECT_EQ(t.rows[1].applied, "20 lux");
    EXPECT_EQ(t.rows[2].applied, "absent");
    EXPECT_EQ(lux_per_row(t), (std::vector<size_t>{1, 1, 0}));
    EXPECT_EQ(t.rows[0].cycles[0].lux, 120u);
    EXPECT_EQ(t.rows[1].cycles[0].lux, 20u);
    EXPECT_EQ(t.unplaced, 1u);
    EXPECT_DOUBLE_EQ(t.rows[2].from_s, 1.5);
    EXPECT_DOUBLE_EQ(t.rows[2].to_s, 1.7);
}

// A looping scenario repeats its steps in the table, and the text shows
// repeats as counts and the totals.
TEST(LightSteps, LoopsRepeatAndTheTextCountsRuns)
{
    const sim::Scenario s = scenario("0 lux 120\n500 counts 65535 65535\nloop 1000\n");
    std::vector<TraceLine> trace = {{0.0, "W A1 10"}, {0.0, "W A0 93"}};
    std::vector<Cycle> cycles;
    for (int k = 0; k < 4; k++) {
        const double t = 0.3 + 0.5 * k;
        trace.push_back({t, "R B4 2 -> 00 00"});
        trace.push_back({t + 0.01, "W E7 13"});
        cycles.push_back({k % 2 == 1, k % 2 == 1, k % 2 ? 0u : 120u});
    }
    const StepTable t = step_table(s, cycles, trace);
    ASSERT_EQ(t.rows.size(), 4u);
    EXPECT_EQ(t.rows[1].applied, "counts 65535 65535");
    EXPECT_EQ(t.rows[2].applied, "120 lux");
    EXPECT_EQ(lux_per_row(t), (std::vector<size_t>{1, 1, 1, 1}));
    const std::string text = format_step_table(t);
    EXPECT_NE(text.find("counts 65535 65535  overflow 0"), std::string::npos) << text;
    EXPECT_NE(text.find("totals: 4 steps, 4 cycles (INT 1 in 2, overflow reported 2)"),
              std::string::npos)
        << text;
}

// Each step's first cycle is left out; the worst reading of a decade is the
// one farthest out for its bound, max(1.5 lux, 1 %), not the largest in lux;
// light that is not lux belongs nowhere, and a step with nothing left after
// settling is counted, not judged, unless the run ended in it.
TEST(LightSteps, DecadeErrorsJudgeAfterSettlingAgainstTheBound)
{
    auto row = [](double lux, std::vector<unsigned> read, bool overflow_first = false) {
        StepRow r;
        r.applied_lux = lux;
        for (unsigned v : read)
            r.cycles.push_back({false, overflow_first && r.cycles.empty(), v});
        return r;
    };
    StepTable t;
    t.rows = {row(0.2, {7, 0, 0}),         // the settling 7 is not judged
              row(0.999, {0, 3}),          // 2.001 over 1.5: the decade's worst
              row(1.0, {1, 1, 2}),         // a decade starts at its power of ten
              row(9000, {65535, 9085, 9089}), // 85 and 89 of a 90 bound
              row(20000, {0, 19900}),      // 100 of 200
              row(80000, {0, 0, 65535}, true),
              row(std::nan(""), {0, 0, 0}), // counts or absent
              row(0, {5, 5}),               // dark
              row(300, {300}),              // nothing left after settling
              row(0.2, {})};                // the run ended in it: not counted
    t.rows[5].cycles[1].overflow = true;
    const DecadeErrors e = decade_errors(t, 1, 1.5, 0.01, -1, 4);
    ASSERT_EQ(e.decades.size(), 6u);
    EXPECT_EQ(e.unjudged, 1u);

    struct Want {
        int decade;
        size_t readings, over, overflows;
        double applied;
        unsigned reported;
        double error, bound;
    };
    const Want want[] = {{-1, 3, 1, 0, 0.999, 3, 2.001, 1.5},  {0, 2, 0, 0, 1.0, 2, 1.0, 1.5},
                         {1, 0, 0, 0, 0, 0, 0, 0},             {2, 0, 0, 0, 0, 0, 0, 0},
                         {3, 2, 0, 0, 9000, 89, 89, 90},       {4, 3, 2, 1, 80000, 0, 80000, 800}};
    for (size_t i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        const DecadeError &d = e.decades[i];
        EXPECT_EQ(d.decade, want[i].decade);
        EXPECT_EQ(d.readings, want[i].readings);
        EXPECT_EQ(d.over, want[i].over);
        EXPECT_EQ(d.overflows, want[i].overflows);
        EXPECT_DOUBLE_EQ(d.applied, want[i].applied);
        EXPECT_DOUBLE_EQ(d.error, want[i].error);
        EXPECT_DOUBLE_EQ(d.bound, want[i].bound);
    }
    EXPECT_EQ(e.decades[4].reported, 9089u);

    const std::string text = format_decade_errors(e, 2);
    EXPECT_NE(text.find("decade=0.1-1 readings=3 over=1 overflows=0 applied=0.999 reported=3 "
                        "error=2.001 bound=1.5\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("decade=10k-100k readings=3 over=2 overflows=1 "), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.rfind("unjudged")), "unjudged=1 unplaced=2\n");
}

TEST(LightSteps, DecadeNames)
{
    const std::pair<int, const char *> cases[] = {
        {-3, "0.001-0.01"}, {-1, "0.1-1"}, {0, "1-10"},       {2, "100-1k"},
        {3, "1k-10k"},      {4, "10k-100k"}, {5, "100k-1M"}, {6, "1M-10M"}};
    for (const auto &[decade, name] : cases)
        EXPECT_EQ(decade_name(decade), name) << decade;
}
