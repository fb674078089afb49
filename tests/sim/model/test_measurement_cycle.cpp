// The measurement-cycle marker and counter: the real driver's start-up and
// cycles on the model, each counted once and at its last write, and the
// rule's edges on short write sequences.
#include "driver_on_model.h"
#include "measurement_cycle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mockbus::DriverOnModel;
using mockbus::ModelCycle;
using mockbus::Transaction;
using sim::CycleCounter;

namespace {

// Feeds the writes of a listing one by one; returns the index of each
// write after which the start-up or one more cycle was complete.
std::vector<size_t> feed(CycleCounter &c, const std::vector<Transaction> &traffic)
{
    // The indices count over the whole listing, reads and other entries included, so they compare
    // directly with what last_write returns.
    std::vector<size_t> at;
    for (size_t i = 0; i < traffic.size(); ++i) {
        const Transaction &t = traffic[i];
        if (t.kind != Transaction::Kind::Write)
            continue;
        // Completion shows only as a change in the counter's state, so both values are taken
        // before the write. A write that changed both would still be listed once.
        const bool started = c.started();
        const uint64_t cycles = c.cycles();
        c.write(uint8_t(t.arg), t.value);
        if (c.started() != started || c.cycles() != cycles)
            at.push_back(i);
    }
    return at;
}

// Index of the final write. With no write at all it returns the listing's size, an index feed can
// never report, so a comparison of the two fails instead of passing on an empty run.
size_t last_write(const std::vector<Transaction> &traffic)
{
    // The test comes before the decrement, so i runs from size - 1 down to 0 and the unsigned
    // index never wraps inside the body.
    for (size_t i = traffic.size(); i-- > 0;)
        if (traffic[i].kind == Transaction::Kind::Write)
            return i;
    return traffic.size();
}

struct DriverCase {
    const char *name;
    const char *scenario;
    // Must cover the highest index that shows reads: a predicate that looks at r[4] needs 5
    // cycles.
    unsigned cycles;
    // A plain function pointer, so the lambdas in the table can't capture anything.
    bool (*shows)(const std::vector<ModelCycle> &); // the run is the case it names
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DriverCase. It makes a failure print the case's name instead of raw bytes.
void PrintTo(const DriverCase &c, std::ostream *os) { *os << c.name; }

class DriverCycles : public ::testing::TestWithParam<DriverCase> {};

// One counter sees the start-up and then every cycle, so state left over from one would show in
// the next. Comparing with a one-element vector demands exactly one completion, at the last write:
// an early, double or absent one fails.
TEST_P(DriverCycles, EachCompleteAtItsLastWrite)
{
    const DriverCase c = GetParam();
    DriverOnModel d(mockbus::scenario(c.scenario));
    CycleCounter counter;
    d.init();
    const std::vector<Transaction> init = mockbus::take_traffic();
    EXPECT_EQ(feed(counter, init), std::vector<size_t>{last_write(init)});
    // Start-up finished counts as zero cycles complete, not as the first one.
    EXPECT_TRUE(counter.complete(0));
    EXPECT_FALSE(counter.complete(1));

    std::vector<ModelCycle> run;
    for (unsigned k = 1; k <= c.cycles; ++k) {
        run.push_back(d.cycle());
        SCOPED_TRACE("cycle " + std::to_string(k));
        EXPECT_EQ(feed(counter, run.back().traffic), std::vector<size_t>{last_write(run.back().traffic)});
        EXPECT_EQ(counter.cycles(), k);
    }
    // Without this a scenario that no longer saturates or disconnects would still pass the
    // counting checks while testing only a plain run.
    EXPECT_TRUE(c.shows(run));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DriverCycles,
    ::testing::Values(
        DriverCase{"InsideTheWindow", "0 lux 120", 3,
                   [](const std::vector<ModelCycle> &r) { return r[2].lux == 120; }},
        // Saturated at 25x, in range at 1x.
        DriverCase{"StepDown", "0 lux 20000", 2,
                   [](const std::vector<ModelCycle> &r) { return r[0].stepped_down && !r[1].stepped_down; }},
        // Saturated at every gain: a step-down, then the overflow report at 1x.
        DriverCase{"Overflow", "0 counts 65535 65535", 3,
                   [](const std::vector<ModelCycle> &r) { return r[0].stepped_down && r[1].overflow && r[2].overflow; }},
        DriverCase{"SensorAbsent", "0 lux 120\n0 absent", 2,
                   [](const std::vector<ModelCycle> &r) { return r[0].lux == 0 && r[1].lux == 0 && r[1].int_high; }},
        // Gone in the middle of the second cycle, back in the fourth.
        DriverCase{"SensorLeavesAndReturns", "0 lux 120\n450 absent\n1100 present", 5,
                   [](const std::vector<ModelCycle> &r) { return r[0].lux == 120 && r[1].lux == 0 && r[4].lux == 120; }}),
    [](const auto &info) { return std::string(info.param.name); });

// 0xE7 is 1110 0111: bit 7 is CMD, bits 6-5 are 11 for a special function, and the low five bits
// are 0x07. The rejected bytes each break one part: 0x67 drops CMD, 0xA7 and 0xC7 change the
// transaction type, 0xF7 makes the function 0x17.
TEST(CycleMarker, IsTheInterruptClearOnly)
{
    struct Case {
        uint8_t command;
        bool marker;
    };
    // E7: CMD, special function 0x07 (clear ALS and no-persist).
    const Case cases[] = {{0xE7, true},  {0xE6, false}, {0xEA, false}, {0xE4, false},
                          {0x67, false}, {0xA7, false}, {0xC7, false}, {0xF7, false}};
    for (const Case &c : cases)
        EXPECT_EQ(sim::is_cycle_marker(c.command), c.marker) << std::hex << int(c.command);
}

struct SequenceCase {
    const char *name;
    // No inner vector may be empty, because its first byte is taken as the command.
    std::vector<std::vector<uint8_t>> writes; // command byte, then data
    bool started;
    uint64_t cycles;
};

TEST(CycleCounter, FollowsTheRuleOnEveryEdge)
{
    // 0xAC addresses register 0x0C (PERSIST), 0xA0 register 0x00 (ENABLE) and 0xA4 register 0x04,
    // the first of the eight threshold registers, 0x04 to 0x0B.
    const std::vector<uint8_t> persist = {0xAC, 0x01}, off = {0xA0, 0x00}, on = {0xA0, 0x93},
                               mark = {0xE7, 0x13}, window = {0xA4, 0x2A};
    // Start-up needs a persistence write, then a power-down. A cycle needs the mark, a write that
    // reaches a threshold register, then a power-down, in that order. In "a cycle" the power-down
    // right after the mark doesn't count because no threshold has been written yet; the last one
    // does. Auto-increment matters: {0xA1, 0x10, 0, 0, 0x2A} starts at register 0x01, so its
    // fourth data byte lands on 0x04.
    const SequenceCase cases[] = {
        {"nothing yet", {}, false, 0},
        {"start-up waits for its power-down", {persist}, false, 0},
        {"a power-down before the persistence write", {off, persist}, false, 0},
        {"start-up", {persist, off}, true, 0},
        {"power-down is PON clear, AEN aside", {persist, {0xA0, 0x02}}, true, 0},
        {"power-up ends nothing", {persist, on}, false, 0},
        {"a write without CMD is no persistence write", {{0x2C, 0x01}, off}, false, 0},
        {"a cycle", {persist, off, mark, off, on, window, off}, true, 1},
        {"the window alone is no cycle", {persist, off, on, window, off}, true, 0},
        {"a mark without its window", {persist, off, mark, off, mark, window, off}, true, 1},
        {"the window in one write, the power-down at its head",
         {persist, off, mark, {0xA4, 0, 0, 0, 0, 0, 0, 0, 0}, {0xA0, 0x00, 0x01}}, true, 1},
        {"a write that runs on into the window", {persist, off, mark, {0xA1, 0x10, 0, 0, 0x2A}, off}, true, 1},
        {"the window's last register", {persist, off, mark, {0xAB, 0xFF}, off}, true, 1},
        {"the register after the window", {persist, off, mark, persist, off}, true, 0},
        {"a power-up after the window ends nothing", {persist, off, mark, window, on}, true, 0},
        {"no window in the bytes after a special function or a reserved transaction",
         {persist, off, mark, {0xE4, 0x00}, {0xC4, 0x00}, off}, true, 0},
        {"other clears mark nothing", {persist, off, {0xE6}, window, off, {0xEA}, window, off}, true, 0},
        {"a mark before start-up ends it unseen", {persist, mark, window, off, off}, false, 1},
        {"two cycles", {persist, off, mark, window, off, off, mark, off, window, off}, true, 2},
    };
    for (const SequenceCase &c : cases) {
        CycleCounter counter;
        // A command sent alone, such as {0xE6}, passes a length of 0.
        for (const auto &w : c.writes)
            counter.write(w[0], w.data() + 1, w.size() - 1);
        EXPECT_EQ(counter.started(), c.started) << c.name;
        EXPECT_EQ(counter.cycles(), c.cycles) << c.name;
    }
}

} // namespace
