// The transcript and trace rules must tell good from bad, or every test and
// script that leans on them would pass on anything.
#include "transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace transcript;

namespace {

// Three banner lines and the ID line. kGood is built from this string, so it has to stay defined
// above it.
const std::string kStart = "USE_DEV_LIB \r\nDEV I2C Device\r\nDEV I2C Device\r\nID = 0x50 \r\n";
const std::string kGood =
    kStart + "INT 1\r\nLux = 120\r\n\r\nINT 0\r\n" + std::string(kOverflow) + "Lux = 0\r\n\r\n";

// The default rules also allow 0x0, the ID of a silent sensor. Narrowing them to one value makes a
// wrong ID a failure.
Rules only_0x50()
{
    Rules r;
    r.ids = {"0x50"};
    return r;
}

TEST(Transcript, EveryCutOfAGoodTranscriptIsAPrefix)
{
    // Runs from the empty text to the whole one, so it also covers cuts between a CR and its LF
    // and cuts inside the overflow message.
    for (size_t n = 0; n <= kGood.size(); n++)
        EXPECT_TRUE(judge_transcript(kGood.substr(0, n), only_0x50()).ok)
            << n << ": " << judge_transcript(kGood.substr(0, n), only_0x50()).text();
}

TEST(Transcript, ReadsTheCyclesAndFigures)
{
    const Verdict v = judge_transcript(kGood);
    ASSERT_TRUE(v.ok) << v.text();
    EXPECT_EQ(v.id, "0x50");
    ASSERT_EQ(v.cycles.size(), 2u);
    EXPECT_TRUE(v.cycles[0].int_low);
    EXPECT_EQ(v.cycles[0].lux, 120u);
    EXPECT_FALSE(v.cycles[0].overflow);
    EXPECT_FALSE(v.cycles[1].int_low);
    EXPECT_TRUE(v.cycles[1].overflow);
    // Ten lines are four at start-up and two cycles of three. The minimum of 0 comes from the
    // overflow cycle.
    EXPECT_EQ(v.text(), "ok cut=0 cycles=2 int0=1 int1=1 lines=10 lux_max=120 lux_min=0 overflow=1");
    // The unfinished INT line sets cut but is not counted in lines or int0 and int1.
    EXPECT_EQ(judge_transcript(kStart + "INT").text(),
              "ok cut=1 cycles=0 int0=0 int1=0 lines=4 lux_max=- lux_min=- overflow=0");
}

TEST(Transcript, RefusesWhatNoRunPrints)
{
    const std::string ovf(kOverflow);
    // Each text departs from a good transcript in one place. Some are whole lines and some are
    // cuts that no further output could repair: "ID = 0x6" cannot grow into 0x50, 280897 is one
    // above the highest reading, and after "INT 0" and a CR only an LF may come.
    const std::vector<std::string> bad = {
        "DEV I2C Device\r\n",
        kStart + "INT 2\r\n",
        kStart + "Lux = 1\r\n",
        kStart + "INT 0\r\nLux = -1\r\n",
        kStart + "INT 0\r\nLux = 12\r\nx",
        kStart + "INT 0\r\nLux = 280897\r\n",
        kStart + "INT 0 \r\n",
        kStart + "INT 0\r\nLux = 5 \r\n",
        kStart + "INT 0\r\nLux = 012\r\n",
        kStart + "INT 0\r\n" + ovf + "Lux = 5\r\n",
        kStart + "INT 0\r\n" + ovf + "Lux = 5",
        kStart + "INT 0\r\nLux = 280897",
        kStart + kStart,
        kStart + "INT 0\r\nLux = 0\r\n\r\n\r\n",
        "USE_DEV_LIB \r\nDEV I2C Device\r\nDEV I2C Device\r\nID = 0x51 \r\n",
        "USE_DEV_LIB \r\nDEV I2C Device\r\nDEV I2C Device\r\nID = 0x6",
        "USE_DEV_LIB \nDEV",
        kStart + "INT 0\r\r",
    };
    for (const std::string &t : bad)
        EXPECT_FALSE(judge_transcript(t, only_0x50()).ok) << t;
    // Past a 16-bit word (the automatic gain) up to the driver's reach is a
    // reading, and a cut of the brightest value is still a prefix.
    EXPECT_TRUE(judge_transcript(kStart + "INT 0\r\nLux = 280896\r\n\r\n", only_0x50()).ok);
    EXPECT_TRUE(judge_transcript(kStart + "INT 0\r\nLux = 28089", only_0x50()).ok);
}

TEST(Transcript, WholeRefusesACutLine)
{
    Rules whole = only_0x50();
    whole.whole = true;
    EXPECT_TRUE(judge_transcript(kGood, whole).ok);
    // The same cut passes under the default rules, so the refusal comes from `whole` alone.
    const Verdict v = judge_transcript(kStart + "INT", whole);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.kind, "malformed");
}

TEST(Transcript, IdLineShowsOneOfTheAllowedValues)
{
    const std::string silent = "USE_DEV_LIB \r\nDEV I2C Device\r\nDEV I2C Device\r\nID = 0x0 \r\n";
    EXPECT_TRUE(judge_transcript(silent).ok);
    EXPECT_FALSE(judge_transcript(silent, only_0x50()).ok);
    EXPECT_EQ(judge_transcript(silent).id, "0x0");
}

// This banner is a single line, which moves the ID to the second line and the first cycle to the
// third. It shows that the cycle positions follow the banner's length.
TEST(Transcript, SolvaneHasItsOwnBanner)
{
    Rules s;
    s.program = Program::solvane;
    s.whole = true;
    const std::string good = "Solvane Code\r\nID = 0x50 \r\nINT 1\r\nLux = 120\r\n\r\n";
    EXPECT_EQ(judge_transcript(good, s).cycles.size(), 1u);
    EXPECT_FALSE(judge_transcript(kGood, s).ok);
    // The bare LF joins the INT and lux lines into one, which matches no printed INT line.
    EXPECT_FALSE(judge_transcript("Solvane Code\r\nID = 0x50 \r\nINT 1\nLux = 120\r\n\r\n", s).ok);
}

// The cases follow the order of the checks: missing, repeated, not last, and then the transcript
// in front. A farewell alone is good because the empty text before it is a valid prefix.
TEST(FarewellRun, FarewellOnceAndLast)
{
    const std::string f(kFarewell);
    const struct {
        std::string out;
        const char *kind; // "" when good
    } cases[] = {
        {kGood + f, ""},
        {f, ""},
        {kGood.substr(0, kGood.size() - 3) + f, ""}, // cut right after the lux line's CR
        {kGood, "no-farewell"},
        {kGood + f + f, "farewell-twice"},
        {kGood + f + "INT 1\r\n", "farewell-not-last"},
        {"INT 1\r\n" + f, "malformed"},
    };
    for (const auto &c : cases) {
        const Verdict v = judge_farewell_run(c.out);
        EXPECT_EQ(v.ok ? "" : v.kind, std::string(c.kind)) << c.out << "\n" << v.text();
    }
    EXPECT_EQ(judge_running(kGood + f).kind, "early-farewell");
    EXPECT_TRUE(judge_running(kGood).ok);
}

TEST(Typescript, HeaderAndFooterDropped)
{
    const std::string ts = "Script started on 2026-01-01 10:00:00+00:00 [COMMAND=\"x\"]\n" + kGood +
                           "\nScript done on 2026-01-01 10:00:01+00:00 [COMMAND_EXIT_CODE=\"0\"]\n";
    // The newline before the footer must go too, or the result would be one character longer than
    // the console text.
    EXPECT_EQ(strip_typescript(ts), kGood);
    EXPECT_EQ(strip_typescript(kGood), kGood);
    // A run still going has no footer yet.
    EXPECT_EQ(strip_typescript("Script started on x\nUSE_"), "USE_");
}

// Gives each event line a timestamp and sends it through parse_trace, so the judges are tested on
// lines split the way real ones are.
std::vector<TraceLine> trace(const std::string &events)
{
    std::string text;
    size_t n = 0;
    for (size_t at = 0; at < events.size();) {
        const size_t nl = events.find('\n', at);
        // Starting at 100000 keeps six digits after the point, so the stamps rise in order. On a
        // last line without a newline nl - at is far too large, and substr clamps it to the end.
        text += "[    0." + std::to_string(100000 + n++) + "] " + events.substr(at, nl - at) + "\n";
        at = nl == std::string::npos ? events.size() : nl + 1;
    }
    return parse_trace(text);
}

TEST(BenchTrace, ParsesTimestampsAndPassesOverOtherLines)
{
    // "[x] W" has the brackets but no number inside, so it is passed over like plain noise.
    const auto t = parse_trace("[    1.250000] W A0 93\nnoise\n[x] W\n[   12.000001] EXIT open none\n");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_DOUBLE_EQ(t[0].t_s, 1.25);
    EXPECT_EQ(t[0].event, "W A0 93");
    EXPECT_EQ(t[1].event, "EXIT open none");
}

TEST(BenchTrace, JudgesTheEndOfARun)
{
    // Leaves d2 open on purpose: each case decides whether and when it is closed. The events hold
    // one EIO fault and one NACK for the counters.
    const std::string run = "G export \"4\"\nO /dev/i2c-1 d1\nC d1\nO /dev/i2c-1 d2\nW A0 93\n"
                            "R B4 2 FAULT EIO\nW A0 93 NACK ENXIO\n";
    const struct {
        std::string events;
        const char *kind;
    } cases[] = {
        {run + "SIGINT transfer 12\nC d2\nEXIT open none", ""},
        {run + "SIGINT cycles 2\nW A0 00\nC d2\nEXIT open none", "traffic-after-sigint"},
        {run + "SIGINT cycles 2\nG gpio4/value -> \"1\\n\"\nC d2\nEXIT open none", "traffic-after-sigint"},
        {run + "SIGINT cycles 2\nEXIT open d2", "bus-open-at-exit"},
        {run + "EXIT open none", "bus-open-at-exit"},
        {run + "C d2", "no-exit-record"},
        {run + "C d2\nEXIT open none\nW A0 00", "trace-after-exit"},
    };
    // In the case that ends with "EXIT open none" but has no "C d2", the record claims a closed
    // bus, and the open descriptor alone must make it fail.
    for (const auto &c : cases) {
        const TraceVerdict v = judge_bench_trace(trace(c.events));
        EXPECT_EQ(v.ok ? "" : v.kind, std::string(c.kind)) << c.events;
    }
    // enxio stays 0 because "NACK ENXIO" is a refused transfer and not a "FAULT ENXIO" line.
    EXPECT_EQ(judge_bench_trace(trace(cases[0].events)).text(),
              "ok opened=2 sigint=transfer:12 eio=1 enxio=0 nack=1");
}

TEST(GainPath, StepDownsOverflowsAndRaisesInBothListingForms)
{
    // Start-up, a saturated cycle stepping 25x down to 1x, then one giving
    // up at 1x; on the board a read is one transaction, and i2c-dev sends a
    // read's command as a write of its own.
    const char *forms[] = {
        "R A1 1 -> 00\nW A1 10\nR A1 1 -> 10\nW A1 11\n"
        "R B4 2 -> FF FF\nW E7 13\nR A1 1 -> 11\nR A1 1 -> 11\nW A1 01\n"
        "R B4 2 -> FF FF\nW E7 13\nR A1 1 -> 01\nR B6 2 -> FF FF\nW NACK\n",
        "W A1\nR A1 1 -> 00\nW A1 10\nW A1\nR A1 1 -> 10\nW A1 11\n"
        "W B4\nR B4 2 -> FF FF\nW A1\nR A1 1 -> 11\nW A1\nR A1 1 -> 11\n"
        "W A1 01\nW B4\nR B4 2 -> FF FF\nW A1\nR A1 1 -> 01\nW B6\nR B6 2 NACK ENXIO\n",
    };
    // Both listings must give equal figures, although the second has extra command writes and
    // spells its refused read differently.
    for (const char *form : forms) {
        const GainPath g = gain_path(trace(form));
        EXPECT_EQ(g.step_downs, 1u) << form;
        EXPECT_EQ(g.gave_up, 1u) << form;
        EXPECT_EQ(g.raised, 0u) << form;
        EXPECT_EQ(g.nacks, 1u) << form;
    }
    // The high digits 1, 0 and 2 are the gains. The last is above the one before it, so a rise
    // after a step down is noticed.
    EXPECT_EQ(gain_path(trace("W A1 10\nW A1 01\nW A1 21\n")).raised, 1u);
}

} // namespace
