// solvane-board's command line: what it accepts, and a one-line reason for
// everything it refuses.
#include "cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool named_elf(const std::string &a)
{
    // The length test comes first because a.size() - 4 would wrap for a shorter string. It also
    // means a bare ".elf" does not count as an image name.
    return a.size() > 4 && a.compare(a.size() - 4, 4, ".elf") == 0;
}

struct Refused {
    // Becomes the suffix of the generated test's name, so it has to be unique within the table and
    // hold only letters, digits and underscores.
    const char *name;
    std::vector<std::string> args;
    const char *error;
};

class CliRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(CliRefuses, WithOneLineNamingTheProblem)
{
    board::CliOptions o;
    std::string error;
    EXPECT_FALSE(board::parse_cli(GetParam().args, named_elf, &o, &error));
    // The whole message is compared, not a part of it, so rewording an error in parse_cli() means
    // changing the matching row below.
    EXPECT_EQ(error, GetParam().error);
}

// The limits come from a 64-bit count of picoseconds. A millisecond is 10^9 ps, so 18446744073 ms
// still fits below 2^64 and 18446744074 ms does not; a second is 10^12 ps, which puts the last
// whole second at 18446744. SameTraces gives --reg-trace first yet expects --trace first in the
// message: the order is fixed, not taken from the command line.
INSTANTIATE_TEST_SUITE_P(
    Lines, CliRefuses,
    ::testing::Values(
        Refused{"HugeCount", {"--cycles", "99999999999999999999999"},
                "--cycles: 99999999999999999999999 is too large (at most 18446744073709551615)"},
        Refused{"TimeThatOverflows", {"--ms", "18446744074"}, "--ms: 18446744074 is too large (at most 18446744073)"},
        Refused{"ZeroCycles", {"--cycles", "0"}, "--cycles: 0 is too small (at least 1)"},
        Refused{"Negative", {"--ms", "-5"}, "--ms: '-5' is not a decimal number"},
        Refused{"Plus", {"--ms", "+5"}, "--ms: '+5' is not a decimal number"},
        Refused{"Trailing", {"--ms", "5ms"}, "--ms: '5ms' is not a decimal number"},
        Refused{"Empty", {"--ms", ""}, "--ms: '' is not a decimal number"},
        Refused{"Missing", {"--trace"}, "--trace needs a file"},
        Refused{"RepeatedValue", {"--ms", "5", "--ms", "6"}, "--ms given twice"},
        Refused{"RepeatedFlag", {"--no-sensor", "--no-sensor"}, "--no-sensor given twice"},
        Refused{"TwoScenarios", {"demo", "--scenario", "window"}, "a scenario given twice"},
        Refused{"TwoImages", {"a.elf", "b.elf"}, "a second image: b.elf (the first was a.elf)"},
        Refused{"Unknown", {"--fast"}, "unknown option --fast"},
        Refused{"NoClocks", {"--sda-stuck", "0"}, "--sda-stuck: 0 is too small (at least 1)"},
        Refused{"EndlessHold", {"--sda-stuck", "1001"}, "--sda-stuck: 1001 is too large (at most 1000)"},
        Refused{"TwoLocks", {"--busy-lock", "--busy-lock"}, "--busy-lock given twice"},
        Refused{"BoundWithoutCycles", {"--max-time", "5"}, "--max-time bounds --cycles, which is not given"},
        Refused{"ZeroBound", {"--cycles", "1", "--max-time", "0"}, "--max-time: 0 is too small (at least 1)"},
        Refused{"BoundPastTheClock", {"--cycles", "1", "--max-time", "18446745"},
                "--max-time: 18446745 is too large (at most 18446744)"},
        Refused{"SameOutput", {"--trace", "f", "--regs", "f"}, "--trace and --regs name the same file f"},
        Refused{"SameTraces", {"--reg-trace", "f", "--trace", "f"}, "--trace and --reg-trace name the same file f"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Cli, TakesEachSettingAndTellsImageFromScenario)
{
    board::CliOptions o;
    // A default set before parsing, so that the check on x.elf below proves the argument replaces
    // it.
    o.elf = "default.elf";
    std::string error;
    // Both numbers are the largest accepted, the other side of the HugeCount and TimeThatOverflows
    // rows. "window" fails named_elf() and so is taken as the scenario, while x.elf passes it and
    // is taken as the image.
    ASSERT_TRUE(board::parse_cli({"window", "--cycles", "18446744073709551615", "--ms", "18446744073", "--trace",
                                  "t", "--regs", "r", "--hse-fail", "--no-sensor", "--stats", "--sda-stuck", "9", "--busy-lock",
                                  "x.elf"},
                                 named_elf, &o, &error))
        << error;
    EXPECT_EQ(o.board.scenario, "window");
    EXPECT_EQ(o.elf, "x.elf");
    EXPECT_EQ(o.cycles, UINT64_MAX);
    EXPECT_EQ(o.ms, board::kMaxMs);
    EXPECT_LT(o.ms * board::kPsPerMs, board::kNever) << "the end of the run is a time the clock holds";
    EXPECT_EQ(o.trace_path, "t");
    EXPECT_EQ(o.regs_path, "r");
    // No argument above names echo_console, yet it has to be on after a successful parse.
    EXPECT_TRUE(o.board.hse_fail && o.board.no_sensor && o.stats && o.board.echo_console && o.board.busy_lock);
    EXPECT_EQ(o.board.sda_stuck, 9u);

    // A plain argument after the scenario is the image, whatever its name.
    board::CliOptions p;
    // named_elf() says no to "firmware", so it can only be taken as the image because --scenario
    // has already filled the other place.
    ASSERT_TRUE(board::parse_cli({"--scenario", "demo", "firmware"}, named_elf, &p, &error)) << error;
    EXPECT_EQ(p.elf, "firmware");
    EXPECT_EQ(p.board.scenario, "demo");
}

struct Bound {
    std::vector<std::string> args;
    // Whole seconds, scaled to picoseconds by the test before it compares.
    uint64_t seconds; // 0: no bound
};

class CycleBound : public ::testing::TestWithParam<Bound> {};

// --cycles always ends: by default start-up and each cycle get their share,
// however large the count; --max-time replaces the default.
TEST_P(CycleBound, IsTheDefaultOrTheGivenTime)
{
    board::CliOptions o;
    std::string error;
    ASSERT_TRUE(board::parse_cli(GetParam().args, named_elf, &o, &error)) << error;
    // The 0 of a row turns into kNever here: with --ms alone, cycle_bound() sets no limit of its
    // own.
    const board::Ps want = GetParam().seconds ? GetParam().seconds * board::kPsPerS : board::kNever;
    EXPECT_EQ(board::cycle_bound(o), want);
}

// The default works out as 10 s for start-up plus 10 s a cycle: 1 cycle gives 20, 20 cycles give
// 210, and 1844673 give 18446740. One cycle more would be 18446750, past what the clock holds, so
// kMaxTimeS is expected instead. For the largest count the product itself would overflow 64 bits,
// so the cap must not depend on multiplying first. The last row puts --max-time ahead of --cycles,
// so whether --cycles is present can only be judged once the whole line is read.
INSTANTIATE_TEST_SUITE_P(
    Lines, CycleBound,
    ::testing::Values(Bound{{"--ms", "5"}, 0}, Bound{{"--cycles", "1"}, 20}, Bound{{"--cycles", "20"}, 210},
                      Bound{{"--cycles", "1844673"}, 18446740},
                      Bound{{"--cycles", "1844674"}, board::kMaxTimeS},
                      Bound{{"--cycles", "18446744073709551615"}, board::kMaxTimeS},
                      Bound{{"--cycles", "3", "--max-time", "2"}, 2},
                      Bound{{"--max-time", "18446744", "--cycles", "1"}, 18446744}));

} // namespace
