// The bench's settings grammar: what each list item means, and every
// malformed item refused with the item named.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace luxbench_options;

namespace {

// One row of the fault table. The test reads error only when ok is false, so good rows leave it
// empty.
struct FaultCase {
    const char *list;
    bool ok;
    const char *error; // the refusal, when !ok
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// FaultCase. The quotes make the trailing blank of "eio " visible in a failure.
void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << '"' << c.list << '"';
}

// The parameterised cases register as Items/FaultList. The plain TEST(FaultList, ...) cases below
// only share the name: they derive from ::testing::Test and never use this class.
class FaultList : public ::testing::TestWithParam<FaultCase> {};

} // namespace

TEST_P(FaultList, ParsesOrNamesTheBadItem)
{
    const FaultCase &c = GetParam();
    Faults f;
    std::string error;
    EXPECT_EQ(parse_faults(c.list, &f, &error), c.ok) << error;
    if (!c.ok) {
        // The whole message is compared, so a refusal must quote the bad item alone and not the
        // list: "nodev,frobnicate" has to yield "bad fault: frobnicate".
        EXPECT_EQ(error, c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Items, FaultList,
    ::testing::Values(
        FaultCase{"", true, ""},
        FaultCase{"nodev,bind-busy,nogpio,exported,claimed,spi-nodev,spi-no-lsb", true, ""},
        FaultCase{"eio,enxio@3,vanish@900ms-1700ms,spi-eio@2-", true, ""},
        FaultCase{"value-eio,value-eio@3-", true, ""},
        FaultCase{"value-eio=3", false, "bad fault: value-eio=3"},
        FaultCase{"delay=4294967295,spi-max-hz=1,spi-bits=32", true, ""},
        FaultCase{"udev-late=0", true, ""},
        FaultCase{"udev-late=4294967295", true, ""},
        FaultCase{"nodev,nodev", true, ""},
        FaultCase{"eio=3", false, "bad fault: eio=3"},
        FaultCase{"eio@", false, "bad fault: eio@"},
        FaultCase{"eio@0", false, "bad fault: eio@0"},
        FaultCase{"eio@5-3", false, "bad fault: eio@5-3"},
        FaultCase{"eio@-5", false, "bad fault: eio@-5"},
        FaultCase{"eio@3-4-5", false, "bad fault: eio@3-4-5"},
        FaultCase{"eio@99999999999999999999999", false, "bad fault: eio@99999999999999999999999"},
        FaultCase{"eio@4294967296ms", false, "bad fault: eio@4294967296ms"},
        FaultCase{"eio@+3", false, "bad fault: eio@+3"},
        FaultCase{"eio@ms", false, "bad fault: eio@ms"},
        FaultCase{"vanish", false, "bad fault: vanish"},
        FaultCase{"vanish=3", false, "bad fault: vanish=3"},
        FaultCase{"nodev@3", false, "bad fault: nodev@3"},
        FaultCase{"nodev=1", false, "bad fault: nodev=1"},
        FaultCase{"delay", false, "bad fault: delay"},
        FaultCase{"delay@5", false, "bad fault: delay@5"},
        FaultCase{"delay=4294967296", false, "bad fault: delay=4294967296"},
        FaultCase{"delay=-1", false, "bad fault: delay=-1"},
        FaultCase{"delay=1,delay=2", false, "delay given twice: delay=2"},
        FaultCase{"udev-late=0,udev-late=1", false, "udev-late given twice: udev-late=1"},
        FaultCase{"udev-late", false, "bad fault: udev-late"},
        FaultCase{"udev-late=4294967296", false, "bad fault: udev-late=4294967296"},
        FaultCase{"spi-max-hz=0", false, "bad fault: spi-max-hz=0"},
        FaultCase{"spi-max-hz=5,spi-max-hz=5", false, "spi-max-hz given twice: spi-max-hz=5"},
        FaultCase{"spi-bits=33", false, "bad fault: spi-bits=33"},
        FaultCase{"spi-bits=8,spi-bits=16", false, "spi-bits given twice: spi-bits=16"},
        FaultCase{"spi-refuse-hz=0", false, "bad fault: spi-refuse-hz=0"},
        FaultCase{"EIO", false, "bad fault: EIO"},
        FaultCase{"eio ", false, "bad fault: eio "},
        FaultCase{"nodev,frobnicate", false, "bad fault: frobnicate"}));

TEST(FaultList, MeansWhatItSays)
{
    Faults f;
    std::string error;
    ASSERT_TRUE(parse_faults("eio@3-5,eio@10ms-,enxio,vanish@7,delay=250,spi-refuse-hz=9,"
                             "spi-refuse-hz=7,spi-bits=16,udev-late=40",
                             &f, &error))
        << error;
    // eio: the union of its ranges; the time range is in microseconds.
    EXPECT_FALSE(f.eio.contains(2, 0));
    EXPECT_TRUE(f.eio.contains(3, 0));
    EXPECT_TRUE(f.eio.contains(5, 0));
    EXPECT_FALSE(f.eio.contains(6, 9999));
    EXPECT_TRUE(f.eio.contains(6, 10000));
    // A bare eio or enxio: every transfer from the first on.
    EXPECT_TRUE(f.enxio.contains(1, 0));
    EXPECT_TRUE(f.enxio.contains(UINT64_MAX, 0));
    EXPECT_TRUE(f.vanish.contains(7, 0));
    EXPECT_FALSE(f.vanish.contains(8, 0));
    EXPECT_FALSE(f.spi_eio.set());
    EXPECT_EQ(f.delay_us, 250u);
    EXPECT_EQ(f.spi.refused_hz, (std::vector<uint32_t>{9, 7}));
    EXPECT_EQ(f.spi.fixed_bits, 16);
    EXPECT_TRUE(f.udev_late_set);
    EXPECT_EQ(f.udev_late_us, 40000u);
}

// Parsing is all or nothing: a caller may keep using its Faults after a refusal.
TEST(FaultList, RefusedListChangesNothing)
{
    Faults f;
    std::string error;
    ASSERT_TRUE(parse_faults("delay=5", &f, &error));
    // The good nodev comes before the bad item, so a parser that stored items as it went would
    // already have set it. The earlier delay must survive too, so a refusal may not reset the
    // struct either.
    EXPECT_FALSE(parse_faults("nodev,eio=3", &f, &error));
    EXPECT_FALSE(f.nodev);
    EXPECT_EQ(f.delay_us, 5u);
}

namespace {

// Holds no expected message, because the test derives it from the list itself.
struct InstantCase {
    const char *list;
    bool ok;
};

void PrintTo(const InstantCase &c, std::ostream *os)
{
    *os << '"' << c.list << '"';
}

class InstantList : public ::testing::TestWithParam<InstantCase> {};

} // namespace

TEST_P(InstantList, ParsesOrNamesTheBadItem)
{
    const InstantCase &c = GetParam();
    Instants s;
    std::string error;
    EXPECT_EQ(parse_instants(c.list, &s, &error), c.ok) << error;
    if (!c.ok) {
        // The last item is the bad one in every case below.
        std::string list = c.list;
        // For a list without a comma rfind returns npos, and npos + 1 wraps to 0, so the whole
        // list is the item. For "register,soon" the text after the comma, "soon", is expected.
        EXPECT_EQ(error, "bad SIGINT instant: " + list.substr(list.rfind(',') + 1));
    }
}

// Each kind has its own range. cycles takes the full 64 bits and may be 0, transfer and print
// start at 1, and time stops at 4294967295. after-register takes 0 but refuses the largest 64-bit
// value. Numbers are plain decimal: a sign, a hex prefix or a unit fails.
INSTANTIATE_TEST_SUITE_P(
    Items, InstantList,
    ::testing::Values(
        InstantCase{"cycles=0,transfer=1,print=1,register,time=0,after-register=0", true},
        InstantCase{"cycles=18446744073709551615,time=4294967295", true},
        InstantCase{"cycles=99999999999999999999999", false},
        InstantCase{"cycles", false},
        InstantCase{"cycles@3", false},
        InstantCase{"cycles=", false},
        InstantCase{"cycles=-1", false},
        InstantCase{"cycles=0x10", false},
        InstantCase{"transfer=0", false},
        InstantCase{"print=0", false},
        InstantCase{"register=1", false},
        InstantCase{"time=4294967296", false},
        InstantCase{"time=5ms", false},
        InstantCase{"after-register=18446744073709551615", false},
        InstantCase{"register,soon", false}));

// Repeated instants are merged, not refused: cycles=4, 2 and 4 end as {2, 4}, sorted and without
// the duplicate.
TEST(InstantList, RepeatsAddUpSortedOnce)
{
    Instants s;
    std::string error;
    ASSERT_TRUE(parse_instants("cycles=4,cycles=2,cycles=4,time=7,register,register", &s, &error))
        << error;
    EXPECT_EQ(s.cycles, (std::vector<uint64_t>{2, 4}));
    // A time item is given in milliseconds but kept in microseconds, so 7 becomes 7000.
    EXPECT_EQ(s.time_us, (std::vector<uint64_t>{7000}));
    EXPECT_TRUE(s.on_register);
    EXPECT_TRUE(s.transfer.empty());
}

TEST(SpiAnswer, HexBytesOrAWord)
{
    luxbench_spi::Answer a;
    std::string error;
    // A comma and a blank both separate bytes, and hex digits may be in either case.
    ASSERT_TRUE(parse_answer("AA,bb CC", &a, &error)) << error;
    EXPECT_EQ(a.kind, luxbench_spi::Answer::list);
    EXPECT_EQ(a.bytes, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    // The same Answer is reused, so the word has to replace the list kind left by the previous
    // parse.
    ASSERT_TRUE(parse_answer("zero", &a, &error));
    EXPECT_EQ(a.kind, luxbench_spi::Answer::zero);
    // "A" and "AAB" leave a digit without a partner. "A B" shows that a blank parts bytes and
    // never joins two digits, and "echoes" that a word must match in full.
    for (const char *bad : {"A", "AAB", "A B", "GG", "echoes"}) {
        EXPECT_FALSE(parse_answer(bad, &a, &error)) << bad;
        EXPECT_EQ(error, std::string("bad SPI answer: ") + bad + " (echo, zero or hex bytes)");
    }
}

// ---------------------------------------------------------------- command line

namespace {

// args starts at the first option; the runner's own name is not part of it.
struct CommandCase {
    std::vector<std::string> args;
    const char *error; // "" when the line is good
};

void PrintTo(const CommandCase &c, std::ostream *os)
{
    for (const std::string &a : c.args)
        *os << a << ' ';
}

class CommandLine : public ::testing::TestWithParam<CommandCase> {};

} // namespace

TEST_P(CommandLine, RefusesWithOneReason)
{
    const CommandCase &c = GetParam();
    Command cmd;
    std::string error;
    // The expected result follows from the message: an empty error means the line must parse. The
    // next check then also requires that a good line leaves error empty.
    EXPECT_EQ(parse_command(c.args, &cmd, &error), *c.error == '\0') << error;
    EXPECT_EQ(error, c.error);
}

// --fault may be repeated, and --sigint may stand beside --cycles, while --trace, --spi-answer,
// --gpio-layout, --signal and the scenario are accepted once. Repeated --fault options are judged
// as one list, so delay=1 and delay=2 clash even across two options.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLine,
    ::testing::Values(
        CommandCase{{"--cycles", "2", "window", "--", "luxmon"}, ""},
        CommandCase{{"--fault", "eio@3", "--fault", "eio@9", "--", "luxmon"}, ""},
        CommandCase{{"--sigint", "cycles=2", "--cycles", "4", "--", "luxmon"}, ""},
        CommandCase{{"--cycles", "99999999999999999999999", "--", "luxmon"},
                    "bad --cycles value: 99999999999999999999999 (a count from 0 to "
                    "18446744073709551615)"},
        CommandCase{{"--cycles", "-1", "--", "luxmon"},
                    "bad --cycles value: -1 (a count from 0 to 18446744073709551615)"},
        CommandCase{{"--fault", "eio=3", "--", "luxmon"}, "bad fault: eio=3"},
        CommandCase{{"--fault", "delay=1", "--fault", "delay=2", "--", "luxmon"},
                    "delay given twice: delay=2"},
        CommandCase{{"--sigint", "time=1s", "--", "luxmon"}, "bad SIGINT instant: time=1s"},
        CommandCase{{"--spi-answer", "XY", "--", "luxmon"},
                    "bad SPI answer: XY (echo, zero or hex bytes)"},
        CommandCase{{"--trace", "a", "--trace", "b", "--", "luxmon"}, "--trace given twice"},
        CommandCase{{"--spi-answer", "zero", "--spi-answer", "echo", "--", "luxmon"},
                    "--spi-answer given twice"},
        CommandCase{{"--gpio-layout", "pi5", "--", "luxmon"}, ""},
        CommandCase{{"--gpio-layout", "pi6", "--", "luxmon"},
                    "unknown GPIO layout pi6 (flat, pi4, pi5, pi5-6.1, none, pi4-nolegacy, "
                    "pi5-nolegacy, none-nolegacy, long-base, unreadable-base, overlong-base, "
                    "no-lines)"},
        CommandCase{{"--gpio-layout", "pi4", "--gpio-layout", "pi5", "--", "luxmon"},
                    "--gpio-layout given twice"},
        CommandCase{{"--signal", "TERM", "--cycles", "2", "--", "luxmon"}, ""},
        CommandCase{{"--signal", "HUP", "--", "luxmon"}, "unknown signal HUP (INT, TERM)"},
        CommandCase{{"--signal", "SIGTERM", "--", "luxmon"}, "unknown signal SIGTERM (INT, TERM)"},
        CommandCase{{"--signal", "INT", "--signal", "TERM", "--", "luxmon"},
                    "--signal given twice"},
        CommandCase{{"--scenario", "dark", "window", "--", "luxmon"}, "the scenario given twice"},
        CommandCase{{"dark", "window", "--", "luxmon"}, "the scenario given twice"},
        CommandCase{{"--trace", "", "--", "luxmon"}, "--trace needs a value, not an empty one"},
        CommandCase{{"--trace"}, "--trace needs a value"},
        CommandCase{{"--frob", "--", "luxmon"}, "unknown option --frob (see --help)"},
        CommandCase{{"-x", "--", "luxmon"}, "unknown option -x (see --help)"},
        CommandCase{{"window"}, "no program given after --"},
        CommandCase{{"window", "--"}, "no program given after --"}));

TEST(CommandLine, KeepsTheListsAndTheProgram)
{
    Command c;
    std::string error;
    ASSERT_TRUE(parse_command({"--fault", "eio@3", "--cycles", "2", "--fault", "nodev", "--sigint",
                               "register", "demo", "--", "prog", "--cycles", "x"},
                              &c, &error))
        << error;
    // Repeated options are joined with commas in the order given, skipping what stands between
    // them.
    EXPECT_EQ(c.faults, "eio@3,nodev");
    // --cycles 2 is shorthand for the SIGINT item cycles=2 and takes its place in the same list,
    // here before the later register.
    EXPECT_EQ(c.sigint, "cycles=2,register");
    EXPECT_EQ(c.scenario, "demo");
    // Everything after "--" goes to the program untouched; this --cycles x would be refused as an
    // option of the bench.
    EXPECT_EQ(c.program, (std::vector<std::string>{"prog", "--cycles", "x"}));
    // Order matters between --help and a mistake. A bad count read first is refused, while a
    // --help read first wins: the bad count is not reported and no program is needed.
    ASSERT_TRUE(parse_command({"--cycles", "bad", "--help"}, &c, &error) == false);
    ASSERT_TRUE(parse_command({"--help", "--cycles", "bad"}, &c, &error));
    EXPECT_TRUE(c.help);
}
