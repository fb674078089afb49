// luxmon finding its INT line on the GPIO layouts of the Raspberry Pi
// kernels (the bench's --gpio-layout): which sysfs number it exports, makes
// an input and reads every cycle, that INT follows that line, and the one
// standard-error line where the line cannot be used.
#include "run.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using e2e::Options;
using e2e::Outcome;
using e2e::run_luxmon;
using e2e::scratch_file;

namespace {

// Twelve cycles of at least 0.33 s each: the last ones come after the dark
// has begun however slowly the machine runs.
constexpr size_t kCycles = 12;

// Counts inside the 50-200 lux window (121 lux), then darkness from 3 s: the
// first cycle runs against the power-up thresholds of 0 (INT low), the
// second inside the window it set (released), the last ones in the dark
// (low again). The window lasts long enough that a loaded machine under
// qemu, where start-up and two cycles can take over a second, still reads
// the second cycle inside it.
std::string window_then_dark()
{
    return scratch_file("int-line.sc", "0 counts 1000 100\n3000 counts 0 0\n");
}

// What luxmon printed, as every run must print it (start-up, whole cycles,
// the farewell once and last): each cycle's INT report, "INT 1" as true.
std::vector<bool> int_reports(const Outcome &r)
{
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    transcript::Rules rules;
    rules.ids = {"0x50"};
    const transcript::Verdict v = transcript::judge_farewell_run(r.out, rules);
    EXPECT_TRUE(v.ok) << v.text() << " in:\n" << r.out;
    std::vector<bool> low;
    for (const transcript::Cycle &c : v.cycles)
        low.push_back(c.int_low);
    return low;
}

std::vector<std::string> gpio_events(const Outcome &r)
{
    std::vector<std::string> g;
    for (const std::string &l : r.trace)
        if (l.rfind("G ", 0) == 0)
            g.push_back(l);
    return g;
}

struct LayoutCase {
    const char *layout;
    const char *export_file; // the export file luxmon writes, as the trace names it
    int number;              // what it writes there: a sysfs number, or the offset on chip<N>
    const char *folder;      // the line's folder
};

void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.layout;
}

class LuxmonIntLine : public ::testing::TestWithParam<LayoutCase> {};

} // namespace

TEST_P(LuxmonIntLine, ExportsReadsAndFollowsHeaderGpio4)
{
    const LayoutCase &c = GetParam();
    Outcome r = run_luxmon(
        {{"--gpio-layout", c.layout, "--cycles", std::to_string(kCycles), window_then_dark()}});
    std::vector<bool> low = int_reports(r);
    EXPECT_EQ(r.err, "");

    // That line and no other: exported, made an input, its value read once
    // per cycle, and each cycle's report is the level it read.
    const std::string folder = c.folder;
    const std::string value = "G " + folder + "/value -> ";
    std::vector<std::string> g = gpio_events(r);
    ASSERT_EQ(g.size(), 2 + kCycles) << ::testing::PrintToString(g);
    EXPECT_EQ(g[0], std::string("G ") + c.export_file + " \"" + std::to_string(c.number) + "\"");
    EXPECT_EQ(g[1], "G " + folder + "/direction \"in\"");
    ASSERT_EQ(low.size(), kCycles) << r.out;
    for (size_t k = 0; k < kCycles; k++)
        EXPECT_EQ(g[2 + k], value + (low[k] ? "\"0\\n\"" : "\"1\\n\"")) << "cycle " << k;
    EXPECT_TRUE(low.front()); // the power-up thresholds
    EXPECT_FALSE(low[1]);     // inside the window
    EXPECT_TRUE(low.back());  // in the dark
}

INSTANTIATE_TEST_SUITE_P(Layouts, LuxmonIntLine,
                         ::testing::Values(
                             LayoutCase{"flat", "export", 4, "gpio4"},
                             LayoutCase{"pi4", "export", 516, "gpio516"},
                             LayoutCase{"pi5", "export", 575, "gpio575"},
                             LayoutCase{"pi5-6.1", "export", 403, "gpio403"},
                             LayoutCase{"none", "export", 4, "gpio4"},
                             // Kernels without the legacy numbering: the header
                             // chip's own export file, the offset on the chip.
                             LayoutCase{"pi4-nolegacy", "chip0/export", 4, "chip0/gpio4"},
                             LayoutCase{"pi5-nolegacy", "chip0/export", 4, "chip0/gpio4"},
                             // Zeros ahead of the base, as no kernel writes them
                             // but a file may hold them: still base 512.
                             LayoutCase{"long-base", "export", 516, "gpio516"}),
                         [](const auto &info) {
                             std::string name = info.param.layout;
                             for (char &ch : name)
                                 if (ch == '-' || ch == '.')
                                     ch = '_';
                             return name;
                         });

namespace {

// Where the line cannot be used: one line on standard error, standard
// output as ever, INT 1 in every cycle.
struct Unusable {
    const char *name;
    const char *binary;
    std::vector<std::string> bench;
    std::string err;
    std::vector<std::string> gpio; // the GPIO events, the value reads left out
    size_t value_reads;
};

void PrintTo(const Unusable &c, std::ostream *os)
{
    *os << c.name;
}

class LuxmonIntLineUnusable : public ::testing::TestWithParam<Unusable> {};

} // namespace

TEST_P(LuxmonIntLineUnusable, OneLineOnStandardErrorThenAsEver)
{
    const Unusable &c = GetParam();
    Options o{c.bench};
    o.bench.insert(o.bench.end(), {"--cycles", "3", "steady"});
    o.binary = c.binary;
    Outcome r = run_luxmon(o);
    EXPECT_EQ(int_reports(r), std::vector<bool>(3, true));
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> other;
    size_t reads = 0;
    for (const std::string &l : gpio_events(r))
        (l.find("/value") != std::string::npos ? reads++ : (other.push_back(l), 0));
    EXPECT_EQ(other, c.gpio);
    EXPECT_EQ(reads, c.value_reads);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, LuxmonIntLineUnusable,
    ::testing::Values(
        // Header GPIO 54 is on a Pi 4's chip (58 lines) but not on RP1 (54):
        // nothing is exported and no file is read.
        Unusable{"BeyondTheChipsLines", LUXMON_INT_GPIO54, {"--gpio-layout", "pi5"},
                 "luxmon: INT line GPIO 54: pinctrl-rp1 (base 571) has lines 0 to 53 only\n",
                 {}, 0},
        // A fixed sysfs number that no chip of this kernel has (an older
        // kernel's chips end at 57 and 511).
        Unusable{"FixedNumberNoChipHas", LUXMON_INT_SYSFS516, {"--gpio-layout", "flat"},
                 "luxmon: INT line sysfs GPIO 516 (fixed at build time): export refused: "
                 "Invalid argument\n",
                 {"G export \"516\" EINVAL", "G open gpio516/direction ENOENT"}, 3},
        // The 1-Wire overlay's claim on GPIO 4: the export is refused as busy,
        // which alone could mean an earlier run's export; the first read
        // tells.
        // What luxmon cannot read or cannot use about the header chip is
        // named, and no line of another chip is taken for it.
        Unusable{"BaseUnreadable", LUXMON_BINARY, {"--gpio-layout", "unreadable-base"},
                 "luxmon: INT line GPIO 4: gpiochip512 (pinctrl-bcm2711): its base cannot be "
                 "read: Permission denied\n",
                 {}, 0},
        Unusable{"BaseLongerThanAnyNumber", LUXMON_BINARY, {"--gpio-layout", "overlong-base"},
                 "luxmon: INT line GPIO 4: gpiochip512 (pinctrl-bcm2711): its base is longer "
                 "than any number\n",
                 {}, 0},
        Unusable{"ChipWithoutLines", LUXMON_BINARY, {"--gpio-layout", "no-lines"},
                 "luxmon: INT line GPIO 4: pinctrl-rp1 (base 571) has no lines\n", {}, 0},
        // No legacy numbering and no Pi chip among the chip<N>: what is
        // missing is the class-wide export file, not sysfs GPIO.
        Unusable{"NoLegacyNumbersAndNoPiChip", LUXMON_BINARY, {"--gpio-layout", "none-nolegacy"},
                 "luxmon: INT line GPIO 4 (sysfs GPIO 4, no Raspberry Pi GPIO chip found): no "
                 "/sys/class/gpio/export, and no chip<N> there is a Raspberry Pi GPIO chip (a "
                 "kernel without the legacy sysfs GPIO numbers)\n",
                 {"G open export ENOENT", "G open gpio4/direction ENOENT"}, 3},
        Unusable{"ClaimedByAKernelDriver", LUXMON_BINARY, {"--gpio-layout", "pi4", "--fault", "claimed"},
                 "luxmon: INT line GPIO 4 (sysfs GPIO 516 = pinctrl-bcm2711 base 512 + 4): its "
                 "value file cannot be read: No such file or directory\n",
                 {"G export \"516\" EBUSY", "G open gpio516/direction ENOENT"}, 3}),
    [](const auto &info) { return std::string(info.param.name); });

// A fixed sysfs number is used as it is, with no look at the chips.
TEST(LuxmonIntLineFixed, UsesTheNumberItWasBuiltWith)
{
    Options o{{"--gpio-layout", "pi4", "--cycles", "2", window_then_dark()}};
    o.binary = LUXMON_INT_SYSFS516;
    Outcome r = run_luxmon(o);
    EXPECT_EQ(int_reports(r), (std::vector<bool>{true, false}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(gpio_events(r), (std::vector<std::string>{
                                  "G export \"516\"", "G gpio516/direction \"in\"",
                                  "G gpio516/value -> \"0\\n\"", "G gpio516/value -> \"1\\n\""}));
}

// The value file failing after good reads (a line taken away, a driver
// unbound): each such cycle reports INT 1, what luxmon reports for a line it
// cannot read, never the last level it did read; the one report is for a
// line unusable from the start, so nothing more is printed.
class LuxmonIntLineLost : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LuxmonIntLineLost, LaterFailedReadsReportIntOneSilently)
{
    const LayoutCase &c = GetParam();
    // Inside the window all along: from the second cycle on the line is
    // high (released), so a stale level would read INT 0.
    Options o{{"--gpio-layout", c.layout, "--fault", "value-eio@3-", "--cycles", "4",
               scratch_file("inside.sc", "0 counts 1000 100\n")}};
    Outcome r = run_luxmon(o);
    EXPECT_EQ(int_reports(r), (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(r.err, "");
    const std::string value = std::string("G ") + c.folder + "/value";
    std::vector<std::string> g = gpio_events(r);
    EXPECT_EQ(std::vector<std::string>(g.begin() + std::min<long>(2, long(g.size())), g.end()),
              (std::vector<std::string>{value + " -> \"0\\n\"", value + " -> \"1\\n\"",
                                        value + " FAULT EIO", value + " FAULT EIO"}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, LuxmonIntLineLost,
                         ::testing::Values(LayoutCase{"pi4", "export", 516, "gpio516"},
                                           LayoutCase{"pi5-nolegacy", "chip0/export", 4,
                                                      "chip0/gpio4"}),
                         [](const auto &info) {
                             std::string name = info.param.layout;
                             for (char &ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

namespace {

// A unit that is not root: udev hands the line just exported to the gpio
// group a moment after the export, and until then its direction file
// refuses to open for writing. luxmon waits for the hand-over, a bounded
// while, and names a line whose direction it could never set.
struct HandOver {
    const char *name;
    const char *layout;
    std::string late_ms;
    const char *folder;
    std::string err; // empty: the direction was set
};

void PrintTo(const HandOver &c, std::ostream *os)
{
    *os << c.name;
}

class LuxmonIntLineHandOver : public ::testing::TestWithParam<HandOver> {};

} // namespace

TEST_P(LuxmonIntLineHandOver, DirectionWaitsForTheGpioGroup)
{
    const HandOver &c = GetParam();
    Outcome r = run_luxmon(
        {{"--gpio-layout", c.layout, "--fault", "udev-late=" + c.late_ms, "--cycles", "3", "steady"}});
    int_reports(r);
    EXPECT_EQ(r.err, c.err);
    const std::string refused = std::string("G open ") + c.folder + "/direction EACCES";
    std::vector<std::string> g = gpio_events(r);
    const auto first_other = std::find_if(g.begin() + 1, g.end(), [&](const std::string &l) { return l != refused; });
    const long refusals = first_other - (g.begin() + 1);
    EXPECT_GT(refusals, 1) << "not tried again: " << ::testing::PrintToString(g);
    const std::vector<std::string> rest(first_other, g.end());
    std::vector<std::string> want;
    if (c.err.empty())
        want.push_back(std::string("G ") + c.folder + "/direction \"in\"");
    for (int k = 0; k < 3; k++)
        want.push_back(std::string("G ") + c.folder + "/value -> \"" + (k == 0 ? "0" : "1") + "\\n\"");
    EXPECT_EQ(rest, want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LuxmonIntLineHandOver,
    ::testing::Values(
        HandOver{"Late", "pi4", "300", "gpio516", ""},
        HandOver{"LateOnAChipFolder", "pi5-nolegacy", "300", "chip0/gpio4", ""},
        HandOver{"Never", "pi4", "4294967295", "gpio516",
                 "luxmon: INT line GPIO 4 (sysfs GPIO 516 = pinctrl-bcm2711 base 512 + 4): its "
                 "direction cannot be set: Permission denied\n"}),
    [](const auto &info) { return std::string(info.param.name); });
