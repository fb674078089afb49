// Readings into published states, on a clock the test turns: the interval's
// mean with min, max and count, changes published at once, saturated
// readings out of the mean, and one state per reading at --interval 0.
#include "interval.h"
#include "state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace bridge;

namespace {

// Markers share the lux field of a Step with real values. They are negative because a real value
// is zero or more, so the two cannot collide.
constexpr int sat = -1;  // a saturated reading
constexpr int tick = -2; // time passes, no reading
constexpr int end = -3;  // the console ends

struct Step {
    // Counts from the start of the case. It drives the aggregator's clock and is also the offset
    // of the reading's time stamp.
    std::int64_t t_ms;
    int lux;
    int int_line = 0;
};

// A state in short: "120/0" a reading; "105[100-110]x3/0" an interval's mean,
// min, max and count, "+S2" with two saturated readings left out, "S" for
// no reading in range; "/0" the INT line.
std::string show(const State &s) {
    std::string out;
    if (!s.interval) {
        // Without an interval there is no mean, so min, max and count stay out of the text.
        out = s.saturated ? "S" : std::to_string(s.lux);
    } else {
        out = s.saturated ? "S" : std::to_string(s.lux) + "[" + std::to_string(s.min) + "-" +
                                      std::to_string(s.max) + "]x" + std::to_string(s.count);
        if (s.saturated_count != 0) out += "+S" + std::to_string(s.saturated_count);
    }
    return out + "/" + std::to_string(s.int_line);
}

// Plays one case through a fresh aggregator, so nothing carries over between cases, and collects
// what it publishes in order. A step may add no state, one, or several.
std::vector<std::string> run(std::int64_t interval_ms, unsigned change, const std::vector<Step> &steps) {
    IntervalAggregator a(interval_ms, change);
    std::vector<std::string> out;
    for (const Step &st : steps) {
        if (st.lux == tick) {
            // A tick before the deadline yields nothing and leaves no trace in the result, as at
            // 60999 in the second case.
            if (auto s = a.due(st.t_ms)) out.push_back(show(*s));
        } else if (st.lux == end) {
            if (auto s = a.finish()) out.push_back(show(*s));
        } else {
            Reading r;
            // The time stamp is far from the clock value passed to add(), so the two are separate
            // inputs. show() leaves it out, so the table does not check it.
            r.time_ms = 1797786000000 + st.t_ms;
            r.saturated = st.lux == sat;
            // The marker -1 must not reach the unsigned field, where it would wrap to a huge
            // value.
            r.lux = static_cast<std::uint32_t>(r.saturated ? 0 : st.lux);
            r.int_line = static_cast<std::uint8_t>(st.int_line);
            // A change gives two states from one call: with 100 published and 110 waiting, 150
            // yields the interval holding 110, then 150 itself.
            for (const State &s : a.add(r, st.t_ms)) out.push_back(show(s));
        }
    }
    return out;
}

struct Case {
    const char *what;
    std::int64_t interval_ms;
    // In percent, measured from the last published value and not the previous reading: after 100,
    // both 120 and 80 wait, though 80 is a third below 120.
    unsigned change;
    std::vector<Step> steps;
    std::vector<std::string> published;
};

// An interval opens with the first reading that waits, not with the one published before it. In
// the second case that is at 1000, so it ends at 61000, and 100, 110 and 104 average 104.67, shown
// as 105. A saturated reading can open one too.
const Case cases[] = {
    {"interval 0: every reading as it is",
     0, 20,
     {{0, 120}, {330, 120}, {660, sat, 1}, {990, 121}, {1000, end}},
     {"120/0", "120/0", "S/1", "121/0"}},
    {"the first reading at once, then the interval's mean when it ends",
     60000, 20,
     {{0, 100}, {1000, 100}, {2000, 110}, {3000, 104}, {60999, tick}, {61000, tick}, {62000, end}},
     {"100[100-100]x1/0", "105[100-110]x3/0"}},
    {"a change: the interval so far, then the reading at once; a new interval after it",
     60000, 20,
     {{0, 100}, {1000, 110}, {2000, 150}, {3000, 155}, {62999, tick}, {63000, tick}},
     {"100[100-100]x1/0", "110[110-110]x1/0", "150[150-150]x1/0", "155[155-155]x1/0"}},
    {"20 % is no change, 21 % is; darker counts as well as brighter",
     60000, 20,
     {{0, 100}, {1000, 120}, {2000, 80}, {3000, 79}, {4000, end}},
     {"100[100-100]x1/0", "100[80-120]x2/0", "79[79-79]x1/0"}},
    {"a change of the INT line alone is published at once",
     60000, 20,
     {{0, 100}, {1000, 101}, {2000, 101, 1}, {3000, 100, 1}, {4000, end}},
     {"100[100-100]x1/0", "101[101-101]x1/0", "101[101-101]x1/1", "100[100-100]x1/1"}},
    {"saturated readings stay out of the mean, min, max and count",
     60000, 20,
     {{0, 100}, {1000, sat}, {2000, 102}, {3000, sat}, {4000, 98}, {61000, tick}},
     {"100[100-100]x1/0", "100[98-102]x2+S2/0"}},
    {"an interval of saturated readings only; the light back in range at once",
     60000, 20,
     {{0, 100}, {1000, sat}, {2000, sat}, {61000, tick}, {62000, sat}, {63000, 100}, {64000, end}},
     {"100[100-100]x1/0", "S+S2/0", "S+S1/0", "100[100-100]x1/0"}},
    {"around 0 lx a change must pass the console's 1 lx",
     60000, 20,
     {{0, 0}, {1000, 1}, {2000, 0}, {3000, 1}, {4000, 3}, {5000, 2}, {6000, end}},
     {"0[0-0]x1/0", "1[0-1]x3/0", "3[3-3]x1/0", "2[2-2]x1/0"}},
    {"a reading after the deadline with no tick between: the old interval, then a new one",
     60000, 20,
     {{0, 100}, {1000, 100}, {70000, 110}, {71000, end}},
     {"100[100-100]x1/0", "100[100-100]x1/0", "110[110-110]x1/0"}},
    {"--change 0: every difference beyond 1 lx",
     60000, 0,
     {{0, 1000}, {1000, 1001}, {2000, 1002}, {3000, 1003}, {4000, end}},
     {"1000[1000-1000]x1/0", "1001[1001-1001]x1/0", "1002[1002-1002]x1/0",
      "1003[1003-1003]x1/0"}},
};

} // namespace

TEST(Intervals, Table) {
    for (const Case &c : cases) {
        // Names the failing row, since all rows share one assertion.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.interval_ms, c.change, c.steps), c.published);
    }
}

// The deadline the bridge's wait is bounded by, and the time a state carries:
// that of its last reading.
TEST(Intervals, DeadlineAndTime) {
    IntervalAggregator a(60000, 20);
    EXPECT_FALSE(a.deadline());
    Reading r;
    r.lux = 50;
    r.time_ms = 1000;
    ASSERT_EQ(a.add(r, 5).size(), 1u); // the first, at once: no interval open
    EXPECT_FALSE(a.deadline());
    r.time_ms = 2000;
    EXPECT_TRUE(a.add(r, 10).empty());
    // 10 + 60000: the deadline follows the clock argument of the reading that opened the interval,
    // not its time_ms, and the later reading at 20 does not move it.
    EXPECT_EQ(a.deadline(), 60010);
    r.time_ms = 3000;
    EXPECT_TRUE(a.add(r, 20).empty());
    // The deadline itself counts as due, one millisecond earlier does not.
    EXPECT_FALSE(a.due(60009));
    auto s = a.due(60010);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->time_ms, 3000);
    EXPECT_FALSE(a.deadline());
    EXPECT_EQ(nlohmann::json::parse(state_json(*s)),
              nlohmann::json::parse(R"({"illuminance":50,"min":50,"max":50,"count":2,"int":0,
                                        "time":"1970-01-01T00:00:03.000Z"})"));
}

// The state documents of each kind, as a subscriber parses them.
TEST(Intervals, StateDocuments) {
    State s;
    s.interval = true;
    s.time_ms = 1797786000123;
    s.lux = 118;
    s.min = 110;
    s.max = 131;
    s.count = 180;
    s.int_line = 1;
    // Compared as text, which also pins the key order, the milliseconds and the absence of
    // saturated_count while it is zero.
    EXPECT_EQ(state_json(s), R"({"illuminance":118,"min":110,"max":131,"count":180,"int":1,)"
                             R"("time":"2026-12-20T17:00:00.123Z"})");
    s.saturated_count = 3;
    EXPECT_EQ(nlohmann::json::parse(state_json(s))["saturated_count"], 3);
    // lux, min and max still hold 118, 110 and 131 here, so the checks below show that a saturated
    // state drops them rather than publishing stale numbers.
    s.saturated = true;
    s.count = 0;
    auto j = nlohmann::json::parse(state_json(s));
    EXPECT_EQ(j["saturated"], true);
    EXPECT_EQ(j["count"], 0);
    EXPECT_FALSE(j.contains("illuminance"));
    EXPECT_FALSE(j.contains("min"));
    EXPECT_FALSE(j.contains("max"));
}
