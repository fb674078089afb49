// The sensor bus as two open-drain lines: a sensor left mid-byte by a reset
// holds SDA, the analog filter erratum locks BUSY, and a stack at the bottom
// of RAM faults when it overflows. Probe images without recovery show each
// fault; with recovery the same bus works.
#include "board.h"
#include "i2c_busy_lock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using board::Board;
using board::BoardOptions;
using board::kPsPerMs;

std::string image(const std::string &name)
{
    return std::string(BOARD_TEST_IMAGES) + "/" + name + ".elf";
}

std::string without_cr(std::string s)
{
    std::erase(s, '\r');
    return s;
}

struct BusCase {
    const char *name;
    const char *image;
    unsigned sda_stuck;
    bool busy_lock;
    const char *console;
    size_t transactions; // each "R B2 1 -> 50"
};

class BusFault : public ::testing::TestWithParam<BusCase> {};

TEST_P(BusFault, ProbeConsoleAndBus)
{
    const BusCase &c = GetParam();
    Board b;
    BoardOptions o;
    o.sda_stuck = c.sda_stuck;
    o.busy_lock = c.busy_lock;
    std::string error;
    ASSERT_TRUE(b.load(image(c.image), o, &error)) << error;
    ASSERT_EQ(b.run(400 * kPsPerMs), board::StopReason::TimeLimit) << b.fault();
    EXPECT_EQ(without_cr(b.console()), c.console);
    ASSERT_EQ(b.transactions().size(), c.transactions);
    for (const auto &t : b.transactions())
        EXPECT_EQ(t.line, "R B2 1 -> 50");
}

// "fail 3": SB never came, the START never completed.
constexpr const char *kHeld = "bus\nBUSY 1 SCL 1 SDA 0\nBUSY 1 SCL 1 SDA 0\nID 00 fail 3\nID 00 fail 3\n"
                              "BUSY 1 SCL 1 SDA 0\ndone\n";
constexpr const char *kLocked = "bus\nBUSY 1 SCL 1 SDA 1\nBUSY 1 SCL 1 SDA 1\nID 00 fail 3\nID 00 fail 3\n"
                                "BUSY 1 SCL 1 SDA 1\ndone\n";
constexpr const char *kFine = "bus\nBUSY 0 SCL 1 SDA 1\nBUSY 0 SCL 1 SDA 1\nID 50\nID 50\nBUSY 0 SCL 1 SDA 1\ndone\n";

INSTANTIATE_TEST_SUITE_P(
    Probes, BusFault,
    ::testing::Values(
        BusCase{"Healthy", "bus_check", 0, false, kFine, 2},
        BusCase{"SdaHeldWithoutRecovery", "bus_check", 5, false, kHeld, 0},
        BusCase{"BusyLockedWithoutRecovery", "bus_check", 0, true, kLocked, 0},
        BusCase{"SdaHeldRecovered", "bus_recover", 5, false,
                "bus\nBUSY 1 SCL 1 SDA 0\nrecovered\nBUSY 0 SCL 1 SDA 1\nID 50\nID 50\nBUSY 0 SCL 1 SDA 1\ndone\n", 2},
        BusCase{"BusyLockRecovered", "bus_recover", 0, true,
                "bus\nBUSY 1 SCL 1 SDA 1\nrecovered\nBUSY 0 SCL 1 SDA 1\nID 50\nID 50\nBUSY 0 SCL 1 SDA 1\ndone\n", 2},
        BusCase{"BothRecovered", "bus_recover", 9, true,
                "bus\nBUSY 1 SCL 1 SDA 0\nrecovered\nBUSY 0 SCL 1 SDA 1\nID 50\nID 50\nBUSY 0 SCL 1 SDA 1\ndone\n", 2},
        // Nine clocks and the erratum sequence's one do not free a sensor
        // that needs eleven: SDA stays low, and SWRST does not clear BUSY
        // while it is.
        BusCase{"ElevenClocksNeeded", "bus_recover", 11, false,
                "bus\nBUSY 1 SCL 1 SDA 0\nrecovery failed\nBUSY 1 SCL 1 SDA 0\nID 00 fail 3\nID 00 fail 3\n"
                "BUSY 1 SCL 1 SDA 0\ndone\n",
                0}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the erratum's sequence, step by step

struct Step {
    enum Kind { Read, AfPins, Cr1 } kind;
    bool a = false, b = false; // Read: SCL, SDA; Cr1: PE, SWRST
};

struct LockCase {
    const char *name;
    std::vector<Step> steps;
    bool locked_after;
};

Step rd(bool scl, bool sda) { return {Step::Read, scl, sda}; }
Step cr1(bool pe, bool swrst) { return {Step::Cr1, pe, swrst}; }
const Step kAf{Step::AfPins};

class BusyLock : public ::testing::TestWithParam<LockCase> {};

TEST_P(BusyLock, OpensOnlyToTheWholeSequenceInOrder)
{
    board::I2cBusyLock lock;
    lock.lock();
    for (const Step &s : GetParam().steps) {
        switch (s.kind) {
        case Step::Read: lock.input_read(s.a, s.b, true, false); break;
        case Step::AfPins: lock.pins(true); break;
        case Step::Cr1: lock.cr1(s.a, s.b); break;
        }
    }
    EXPECT_EQ(lock.locked(), GetParam().locked_after) << "after step " << lock.step();
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, BusyLock,
    ::testing::Values(
        LockCase{"Whole", {rd(1, 1), rd(1, 0), rd(0, 0), rd(1, 0), rd(1, 1), kAf, cr1(0, 1), cr1(0, 0)}, false},
        LockCase{"ReadsRepeated",
                 {rd(1, 1), rd(1, 1), rd(1, 0), rd(1, 0), rd(0, 0), rd(1, 0), rd(1, 1), kAf, cr1(0, 1), cr1(0, 1),
                  cr1(0, 0)},
                 false},
        LockCase{"SwrstAlone", {cr1(0, 1), cr1(0, 0), cr1(1, 0)}, true},
        LockCase{"SclBeforeSda", {rd(1, 1), rd(0, 1), rd(0, 0), rd(1, 0), rd(1, 1), kAf, cr1(0, 1), cr1(0, 0)}, true},
        LockCase{"NoStop", {rd(1, 1), rd(1, 0), rd(0, 0), rd(1, 0), kAf, cr1(0, 1), cr1(0, 0)}, true},
        LockCase{"PinsLeftGpio", {rd(1, 1), rd(1, 0), rd(0, 0), rd(1, 0), rd(1, 1), cr1(0, 1), cr1(0, 0)}, true},
        LockCase{"PeOnBeforeSwrst",
                 {rd(1, 1), rd(1, 0), rd(0, 0), rd(1, 0), rd(1, 1), kAf, cr1(1, 0), cr1(0, 1), cr1(0, 0)}, true},
        LockCase{"StartedAgainAfterAMistake",
                 {rd(1, 1), rd(0, 1), rd(1, 1), rd(1, 0), rd(0, 0), rd(1, 0), rd(1, 1), kAf, cr1(0, 1), cr1(0, 0)},
                 false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BusyLock, IgnoresReadsWhilePeIsOnOrThePinsAreNotGpio)
{
    board::I2cBusyLock lock;
    lock.lock();
    for (auto [scl, sda] : {std::pair{1, 1}, {1, 0}, {0, 0}, {1, 0}, {1, 1}})
        lock.input_read(scl, sda, true, true);
    for (auto [scl, sda] : {std::pair{1, 1}, {1, 0}, {0, 0}, {1, 0}, {1, 1}})
        lock.input_read(scl, sda, false, false);
    EXPECT_EQ(lock.step(), 0u);
}

// ---- the stack at the bottom of RAM

TEST(StackAtTheBottomOfRam, OverflowFaultsAtOnceAndSparesTheData)
{
    Board b;
    std::string error;
    ASSERT_TRUE(b.load(image("stack_low"), {}, &error)) << error;
    ASSERT_EQ(b.run(100 * kPsPerMs), board::StopReason::Fault);
    EXPECT_EQ(b.fault().rfind("stack overflow: the stack left RAM, write to 0x1FFFF", 0), 0u) << b.fault();
    EXPECT_NE(b.fault().find("(depth)"), std::string::npos) << b.fault();
    EXPECT_EQ(b.symbol_value("canary"), 0xC0FFEEu) << ".data above the stack is untouched";
    // Each frame leaves some of its words unwritten: within one frame of the bottom.
    EXPECT_GT(b.stack_peak(), b.stack_size() - 48) << "the stack reached the bottom of RAM";
}

} // namespace

namespace {

// A poll of BUSY on a held bus skips to the next SysTick: the probe sees
// the same, at the same times, as instruction by instruction.
TEST(BusFault, SkippingTheWaitOnAHeldBusChangesNothing)
{
    std::vector<board::Ps> times[2];
    std::string text[2];
    for (int skip = 0; skip < 2; ++skip) {
        Board b;
        BoardOptions o;
        o.sda_stuck = 5;
        std::string error;
        ASSERT_TRUE(b.load(image("bus_check"), o, &error)) << error;
        b.set_idle_skip(skip);
        b.run(200 * kPsPerMs);
        text[skip] = b.console();
        times[skip] = b.console_times();
    }
    EXPECT_EQ(text[1], text[0]);
    ASSERT_EQ(times[1].size(), times[0].size());
    for (size_t i = 0; i < times[0].size(); ++i) {
        const double d = double(times[1][i]) - double(times[0][i]);
        EXPECT_LT(std::abs(d), double(board::kPsPerMs)) << "character " << i;
    }
}

} // namespace
