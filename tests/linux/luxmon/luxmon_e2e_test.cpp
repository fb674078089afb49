// luxmon end to end: the real binary on the Linux bench, judged by what it
// prints, its exit status and the bus traffic the bench recorded.
#include "light_steps.h"
#include "run.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using e2e::lines_of;
using e2e::Options;
using e2e::Outcome;
using e2e::run_luxmon;
using e2e::scratch_file;
using e2e::Sink;
using transcript::Cycle;

namespace {

const std::string kStartup = "USE_DEV_LIB \r\n"
                             "DEV I2C Device\r\n"
                             "DEV I2C Device\r\n"
                             "ID = 0x50 \r\n";
const std::string kFarewell(transcript::kFarewell);

// Checks the shape every SIGINT run must have (an orderly end, the farewell
// once and last, a transcript before it) and returns the part before the
// farewell.
std::string check_farewell_run(const Outcome &r)
{
    EXPECT_FALSE(r.timed_out) << "luxmon did not end";
    EXPECT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    const transcript::Verdict v = transcript::judge_farewell_run(r.out);
    EXPECT_TRUE(v.ok) << v.text() << " in:\n" << r.out;
    const size_t at = r.out.find(kFarewell);
    return at == std::string::npos ? r.out : r.out.substr(0, at);
}

// The cycles of a transcript that must be whole: the start-up with the ID
// `id`, then cycles, the last one finished.
std::vector<Cycle> whole_cycles(const std::string &before, const std::string &id = "0x50")
{
    transcript::Rules rules;
    rules.ids = {id};
    rules.whole = true;
    const transcript::Verdict v = transcript::judge_transcript(before, rules);
    EXPECT_TRUE(v.ok) << v.text() << " in:\n" << before;
    EXPECT_EQ(v.figures.lines, 4 + 3 * v.cycles.size()) << "a cycle left unfinished:\n" << before;
    return v.cycles;
}

bool is_transcript_prefix(const std::string &p)
{
    transcript::Rules rules;
    rules.ids = {"0x50"};
    return transcript::judge_transcript(p, rules).ok;
}

// The trace between two indexes, for comparing a stretch whole.
std::vector<std::string> slice(const std::vector<std::string> &v, size_t from, size_t to)
{
    return {v.begin() + long(std::min(from, v.size())), v.begin() + long(std::min(to, v.size()))};
}

// Indexes of the "W A0 93" that begins each measurement cycle: the first
// enable after start-up and each one after the previous cycle's end.
std::vector<size_t> cycle_starts(const std::vector<std::string> &t)
{
    std::vector<size_t> starts;
    bool after_tail = false;
    bool boundary = false;
    for (size_t i = 0; i < t.size(); i++) {
        const std::string &l = t[i];
        if (l.rfind("W ", 0) != 0 && l.rfind("R ", 0) != 0)
            continue;
        if (boundary && l.rfind("W A0 93", 0) == 0)
            starts.push_back(i);
        boundary = false;
        if (l.rfind("W A0 00", 0) == 0 && after_tail)
            boundary = true;
        after_tail = l.rfind("W AC", 0) == 0 || l.rfind("W AB", 0) == 0;
    }
    return starts;
}

size_t count(const std::vector<std::string> &v, const std::string &s)
{
    return size_t(std::count(v.begin(), v.end(), s));
}

const std::vector<std::string> kStartupTrace = {
    "G export \"4\"",
    "G gpio4/direction \"in\"",
    "O /dev/i2c-1 d1",
    "S d1 29",
    // The second DEV_I2C_Init replaces the descriptor.
    "C d1",
    "O /dev/i2c-1 d2",
    "S d2 29",
    "W B2",
    "R B2 1 -> 50",
    "W A0 93",
    "W A1",
    "R A1 1 -> 00", // CONTROL at power-up: gain 1x, 100 ms
    "W A1 10",
    "W A1",
    "R A1 1 -> 10",
    "W A1 11",
    "W AC 01",
    "W A0 00",
};

} // namespace

// ---------------------------------------------------------------- start-up and cycles

class LuxmonStartup : public ::testing::TestWithParam<const char *> {};

TEST_P(LuxmonStartup, TranscriptAndBusTraceOfStartupAndOneCycle)
{
    // Counts as given: 1000 and 100 at gain 25x and 200 ms give
    // (1000 - 2*100) / (200*25/762) = 121.92 -> 121 lux, and the window for
    // 50..200 lux is 50*6.5617 + 200 + 1 = 529 (0x0211) up to
    // 200*6.5617 + 200 - 1 = 1511 (0x05E7).
    std::string sc = scratch_file("counts.sc", "0 counts 1000 100\n");
    Options o{{"--cycles", "2", sc}};
    o.binary = GetParam();
    Outcome r = run_luxmon(o);
    std::string before = check_farewell_run(r);
    EXPECT_EQ(r.err, "");
    std::vector<Cycle> cycles = whole_cycles(before);
    ASSERT_EQ(cycles.size(), 2u);
    // The second cycle integrates under the window the first one set: 1000
    // counts lie inside, so INT is released (reads 1, printed "INT 0").
    const std::string second = "INT 0\r\nLux = 121\r\n\r\n";
    ASSERT_GE(before.size(), second.size());
    EXPECT_EQ(before.substr(before.size() - second.size()), second);
    EXPECT_EQ(cycles[0].lux, 121u);

    ASSERT_GE(r.trace.size(), kStartupTrace.size());
    EXPECT_EQ(slice(r.trace, 0, kStartupTrace.size()), kStartupTrace);

    std::vector<size_t> starts = cycle_starts(r.trace);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], kStartupTrace.size());
    const std::vector<std::string> cycle = {
        "W A0 93",
        "G gpio4/value -> \"1\\n\"",
        "W B4",
        "R B4 2 -> E8 03",
        "W B6",
        "R B6 2 -> 64 00",
        "W A0 00",
        "W A0 93",
        "W E7 13",
        "W A0 00",
        // TSL2591_SET_LuxInterrupt(50, 200)
        "W B6",
        "R B6 2 -> 64 00",
        "W A0 93",
        "W A4 11",
        "W A5 02",
        "W A6 E7",
        "W A7 05",
        "W A8 00",
        "W A9 00",
        "W AA FF",
        "W AB FF",
        "W A0 00",
        "SIGINT cycles 2",
        "C d2",
        "EXIT open none",
    };
    EXPECT_EQ(slice(r.trace, starts[1], r.trace.size()), cycle);
}

INSTANTIATE_TEST_SUITE_P(Builds, LuxmonStartup, ::testing::Values(LUXMON_BINARY, LUXMON_FORTIFIED),
                         [](const auto &info) {
                             return std::string(info.index == 0 ? "Plain" : "Fortified");
                         });

TEST(LuxmonCycles, LuxFollowsTheLightAndIntTogglesAcrossTheWindow)
{
    // Long steps inside, below, above and inside the 50..200 lux window, and
    // darkness; the model reads integer lux back exactly at 25x.
    struct Step {
        double t_s;
        int lux;
    };
    const std::vector<Step> steps = {{0, 120}, {1.4, 20}, {2.8, 400}, {4.2, 120}, {5.6, 0}};
    std::string text;
    for (const Step &s : steps)
        text += std::to_string(int(s.t_s * 1000)) + " lux " + std::to_string(s.lux) + " ir 0.2\n";
    Outcome r = run_luxmon({{"--cycles", "21", scratch_file("window.sc", text)}});
    std::string before = check_farewell_run(r);
    std::vector<Cycle> cycles = whole_cycles(before);
    std::vector<size_t> starts = cycle_starts(r.trace);
    ASSERT_EQ(cycles.size(), 21u);
    ASSERT_EQ(starts.size(), 21u);

    auto step_at = [&](double t) {
        size_t k = 0;
        while (k + 1 < steps.size() && steps[k + 1].t_s <= t)
            k++;
        return k;
    };
    auto time_of = [&](size_t from, const char *prefix) {
        for (size_t i = from; i < r.trace.size(); i++)
            if (r.trace[i].rfind(prefix, 0) == 0)
                return r.trace_s[i];
        return -1.0;
    };
    // Integrations run back to back from the enable, 200 ms each, and the
    // counts of one come from the light at its end. An end too close to the
    // moment of a reading or to a step leaves the case open: skipped. The
    // trace's times are the bench clock the sensor model runs on, to the
    // microsecond, so the margin covers only the few microseconds between a
    // transfer and its trace line. A wider one left nearly every cycle open
    // on a loaded machine, where each of luxmon's 100 ms sleeps overruns by
    // some milliseconds and the channel reads drift onto an integration's end.
    constexpr double kIntegration = 0.2, kMargin = 0.002;
    auto ends_before = [&](double enable, double until, std::vector<double> *ends) {
        for (double e = enable + kIntegration; e < until + kMargin; e += kIntegration) {
            if (std::abs(e - until) < kMargin)
                return false;
            ends->push_back(e);
        }
        return true;
    };
    auto clear_step = [&](double t, size_t *k) {
        *k = step_at(t);
        return step_at(t - kMargin) == *k && step_at(t + kMargin) == *k;
    };
    std::vector<long> read_step(cycles.size(), -1); // step of the integration each cycle read
    int checked_lux = 0, checked_int = 0, int_low = 0, int_high = 0;
    for (size_t c = 0; c < cycles.size(); c++) {
        double enable = r.trace_s[starts[c]];
        std::vector<double> ends;
        size_t k;
        if (!ends_before(enable, time_of(starts[c], "W B4"), &ends) || ends.empty() ||
            !clear_step(ends.back(), &k))
            continue;
        read_step[c] = long(k);
        EXPECT_EQ(int(cycles[c].lux), steps[k].lux) << "cycle " << c << " at " << enable << " s";
        checked_lux++;
        // The window comes from the channel 1 the previous cycle read, and
        // with persistence 1 any single integration outside it before the
        // INT read pulls the line low.
        std::vector<double> before_int;
        if (c == 0 || read_step[c - 1] != long(k) ||
            !ends_before(enable, time_of(starts[c], "G gpio4/value"), &before_int) ||
            !std::all_of(before_int.begin(), before_int.end(), [&](double e) {
                size_t j;
                return clear_step(e, &j) && j == k;
            }))
            continue;
        bool outside = steps[k].lux < 50 || steps[k].lux > 200;
        EXPECT_EQ(cycles[c].int_low, outside) << "cycle " << c;
        checked_int++;
        (outside ? int_low : int_high)++;
    }
    // Enough decided cases to see the line go both ways.
    EXPECT_GE(checked_lux, 10);
    EXPECT_GE(checked_int, 4);
    EXPECT_GE(int_low, 1);
    EXPECT_GE(int_high, 1);
}

TEST(LuxmonCycles, SaturationStepsTheGainDownAndMeasuresAgain)
{
    // From 120 lux into light that saturates 25x: the cycle that steps the
    // gain down to 1x integrates again there and reads the new light at
    // once, within a count at 1x (762 / 200 = 3.8 lux). Above what 1x holds
    // it reports the overflow in that cycle and in every one after.
    struct Case {
        int lux;
        bool overflow;
    };
    for (const Case c : {Case{10000, false}, Case{40000, false}, Case{60000, false}, Case{300000, true}}) {
        SCOPED_TRACE(c.lux);
        const std::string sc =
            scratch_file("step.sc", "0 lux 120\n700 lux " + std::to_string(c.lux) + "\n");
        Outcome r = run_luxmon({{"--cycles", "5", sc}});
        std::vector<Cycle> cycles = whole_cycles(check_farewell_run(r));
        ASSERT_EQ(cycles.size(), 5u);
        auto stepped = std::find_if(cycles.begin(), cycles.end(), [](const Cycle &y) { return y.lux != 120; });
        ASSERT_NE(stepped, cycles.end());
        for (auto y = stepped; y != cycles.end(); ++y) {
            EXPECT_EQ(y->overflow, c.overflow);
            EXPECT_NEAR(double(y->lux), c.overflow ? 0 : c.lux, 762.0 / 200);
        }
        // On the bus: CONTROL read, then written with gain 1x; a power-up,
        // the cycle's wait, both channels, power-down; then the interrupt
        // clear, as in every cycle. Once.
        auto sd = std::find(r.trace.begin(), r.trace.end(), "W A1 01");
        ASSERT_NE(sd, r.trace.end());
        ASSERT_LT(sd + 11, r.trace.end());
        std::vector<std::string> around(sd - 4, sd + 12);
        for (std::string &l : around) // the counts are the light's
            if (l.rfind("R B", 0) == 0)
                l = l.substr(0, 6);
        std::vector<std::string> expected = {"W A1", "R A1 1 -> 11", "W A1", "R A1 1 -> 11", "W A1 01",
                                             "W A0 93", "W B4", "R B4 2", "W B6", "R B6 2", "W A0 00"};
        if (c.overflow)
            expected.insert(expected.end(), {"W A1", "R A1 1 -> 01"});
        expected.insert(expected.end(), {"W A0 93", "W E7 13", "W A0 00"});
        around.resize(expected.size());
        EXPECT_EQ(around, expected);
        const size_t at = size_t(sd - r.trace.begin());
        EXPECT_GE(r.trace_s[at + 2] - r.trace_s[at + 1], 0.3) << "the wait of the cycle's own";
        EXPECT_EQ(count(r.trace, "W A1 01"), 1u);
    }
}

// ---------------------------------------------------------------- the command line

// --help and --version answer and end; any other argument gets one usage
// line on standard error and status 2. None of them opens the bus or
// touches a GPIO file: the bench's trace holds its exit record alone.
TEST(LuxmonCommandLine, AnswersWithoutTouchingTheBus)
{
    const std::string usage = "usage: luxmon [--gain auto|1|25|428|9876] [--help] [--version]";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err; // out: its first line, CR LF included
    };
    const Case cases[] = {
        {{"--help"}, 0, usage + "\r\n", ""},
        {{"--version"}, 0, "luxmon " LUXMON_VERSION "\r\n", ""},
        {{"--gain", "auto", "--help"}, 0, usage + "\r\n", ""},
        {{"--bogus"}, 2, "", usage + "\n"},
        {{"-h"}, 2, "", usage + "\n"},
        {{"--gain"}, 2, "", usage + "\n"},
        {{"--gain", "7"}, 2, "", usage + "\n"},
        {{"--gain=fast"}, 2, "", usage + "\n"},
        {{"--gain", "auto", "extra"}, 2, "", usage + "\n"},
        {{""}, 2, "", usage + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // A luxmon that went on would run until the bench's SIGINT at 2 cycles.
        Options o{{"--cycles", "2", "steady"}};
        o.args = c.args;
        Outcome r = run_luxmon(o);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.trace, (std::vector<std::string>{"EXIT open none"}));
    }
}

// No option and --gain 25 are one program: the same console and the same
// bus traffic, in steady light and through a step-down.
TEST(LuxmonCommandLine, Gain25IsTheProgramWithoutOptions)
{
    for (const char *light : {"0 lux 120\n", "0 lux 20000\n"}) {
        SCOPED_TRACE(light);
        const std::string sc = scratch_file("gain25.sc", light);
        Outcome plain = run_luxmon({{"--cycles", "3", sc}});
        Options o{{"--cycles", "3", sc}};
        o.args = {"--gain", "25"};
        Outcome r = run_luxmon(o);
        check_farewell_run(plain);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.trace, plain.trace);
    }
}
// --gain auto: after a bright moment the gain comes back up, so each light
// reads right from the cycle after the one it began in, dim light included
// (without it 30 lux read 34, 5 lux 7 and 0.5 lux 3 at 1x).
TEST(LuxmonGainAuto, ReadsRightAfterABrightMomentDownToStarlight)
{
    const std::string text = "0 lux 120\n1500 lux 20000\n3000 lux 30\n4500 lux 5\n6000 lux 0.5\n"
                             "7500 lux 60000\n9000 lux 150\n";
    Options o{{"--cycles", "32", scratch_file("bright.sc", text)}};
    o.args = {"--gain", "auto"};
    Outcome r = run_luxmon(o);
    std::vector<Cycle> cycles = whole_cycles(check_farewell_run(r));
    std::vector<transcript::TraceLine> trace;
    for (size_t i = 0; i < r.trace.size(); i++)
        trace.push_back({r.trace_s[i], r.trace[i]});
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(scenario.parse(text, "bright.sc", &error)) << error;
    const transcript::StepTable table = transcript::step_table(scenario, cycles, trace);
    ASSERT_EQ(table.unplaced, 0u);
    size_t checked = 0;
    for (const transcript::StepRow &row : table.rows) {
        SCOPED_TRACE(row.applied);
        for (size_t i = 1; i < row.cycles.size(); i++, checked++) {
            EXPECT_FALSE(row.cycles[i].overflow);
            EXPECT_NEAR(double(row.cycles[i].lux), row.applied_lux, std::max(1.5, row.applied_lux / 100));
        }
    }
    EXPECT_GE(checked, 7u) << transcript::format_step_table(table);
}

// ---------------------------------------------------------------- SIGINT and SIGTERM

namespace {

// The stop signals: the bench sends each at the same instants, and luxmon
// stops the same way on either.
const char *const kStopSignals[] = {"INT", "TERM"};

std::string signal_suffix(const char *signal)
{
    return std::string("Sig") + signal;
}

} // namespace

class LuxmonStopBeforeStartup : public ::testing::TestWithParam<const char *> {};

TEST_P(LuxmonStopBeforeStartup, BeforeStartupPrintedAnything)
{
    const std::string sig = GetParam();
    Outcome r = run_luxmon({{"--signal", sig, "--sigint", "register"}});
    EXPECT_EQ(check_farewell_run(r), "");
    EXPECT_EQ(r.out, kFarewell);
    EXPECT_EQ(r.err, "");
    // Nothing was opened, so nothing is closed.
    EXPECT_EQ(r.trace, (std::vector<std::string>{"SIG" + sig + " register", "EXIT open none"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, LuxmonStopBeforeStartup, ::testing::ValuesIn(kStopSignals),
                         [](const auto &info) { return signal_suffix(info.param); });

struct SigintCase {
    const char *name;
    std::vector<std::string> bench;
    size_t min_cycles; // whole cycles printed before the farewell
    Sink sink = Sink::file;
    // When set, all that comes before the farewell: a signal held back
    // from start-up's first line reaches luxmon at its first transfer.
    const char *cut_in_startup = nullptr;
    std::vector<std::string> wrapper = {}; // what starts luxmon under the bench
};

void PrintTo(const SigintCase &c, std::ostream *os)
{
    *os << c.name;
}

class LuxmonSigintDuringLoop
    : public ::testing::TestWithParam<std::tuple<SigintCase, const char *>> {};

TEST_P(LuxmonSigintDuringLoop, FarewellLastOnceAndTheBusClosed)
{
    const SigintCase &c = std::get<0>(GetParam());
    const std::string sig = std::string("SIG") + std::get<1>(GetParam());
    Options o{c.bench, c.sink, 30, {}, c.wrapper};
    o.bench.insert(o.bench.begin(), {"--signal", std::get<1>(GetParam())});
    Outcome r = run_luxmon(o);
    std::string before = check_farewell_run(r);
    EXPECT_EQ(r.err, "");
    if (c.cut_in_startup) {
        EXPECT_EQ(before, c.cut_in_startup);
    } else {
        ASSERT_EQ(before.substr(0, kStartup.size()), kStartup);
    }
    EXPECT_TRUE(is_transcript_prefix(before)) << before;
    // Printing is never cut by the signal: what precedes the farewell is whole lines.
    ASSERT_GE(before.size(), 2u);
    EXPECT_EQ(before.substr(before.size() - 2), "\r\n");
    EXPECT_GE((lines_of(before).size() - 4) / 3, c.min_cycles);
    // The descriptor in use is closed after the signal and nothing stays open.
    auto sent = std::find_if(r.trace.begin(), r.trace.end(), [](const std::string &l) {
        return l.rfind("SIGINT", 0) == 0 || l.rfind("SIGTERM", 0) == 0;
    });
    if (sent != r.trace.end()) { // the timer's signal leaves no line of its own
        EXPECT_EQ(sent->substr(0, sig.size() + 1), sig + " ");
        EXPECT_EQ(std::find(sent, r.trace.end(), "C d2") - sent, 1);
    }
    ASSERT_GE(r.trace.size(), 2u);
    EXPECT_EQ(r.trace[r.trace.size() - 2], "C d2");
    EXPECT_EQ(r.trace.back(), "EXIT open none");
}

INSTANTIATE_TEST_SUITE_P(
    Instants, LuxmonSigintDuringLoop,
    ::testing::Combine(
        ::testing::Values(
            // Two seconds is six cycles at ease: a loaded machine still prints one.
            SigintCase{"InsideTheWait", {"--sigint", "after-register=2000"}, 1},
            SigintCase{"InsideAChannelRead", {"--sigint", "transfer=42"}, 1},
            SigintCase{"InsideAThresholdWrite", {"--sigint", "transfer=60"}, 1},
            SigintCase{"InsideASlowTransfer",
                       {"--fault", "delay=20000", "--sigint", "after-register=1010"}, 0},
            SigintCase{"AfterThreeCycles", {"--cycles", "3"}, 3}
#if defined(__x86_64__)
            // The signal while stdio writes a line to the terminal (the bench
            // traps that write(2) with seccomp, an x86-64 filter): it must
            // wait for the next sleep or transfer, or the handler would leave
            // stdio halfway and the line come out twice. The first print
            // comes before any transfer, so it holds only if the signal is
            // blocked from the start; the fifth, the first cycle's first
            // line, follows the cycle's bus writes, so it holds only if each
            // write blocks the signal again on its way out.
            ,
            SigintCase{"InsideAPrintBeforeAnyTransfer", {"--sigint", "print=1"}, 0, Sink::terminal,
                       "USE_DEV_LIB \r\nDEV I2C Device\r\nDEV I2C Device\r\n"},
            SigintCase{"InsideAPrintAfterBusWrites", {"--sigint", "print=5"}, 0, Sink::terminal},
            // The write trap is inherited through the wrapper's exec, and the
            // program's own library must still get its writes out.
            SigintCase{"InsideAPrintUnderEnv", {"--sigint", "print=5"}, 0, Sink::terminal, nullptr,
                       {"env"}}
#endif
            ),
        ::testing::ValuesIn(kStopSignals)),
    [](const auto &info) {
        // SIGINT's cases keep their names; SIGTERM's carry the signal.
        const std::string name = std::get<0>(info.param).name;
        const std::string sig = std::get<1>(info.param);
        return sig == "INT" ? name : name + signal_suffix(std::get<1>(info.param));
    });

// ---------------------------------------------------------------- faults

struct FatalCase {
    const char *name;
    const char *fault;
    std::string out, err;
    std::vector<std::string> trace_tail;
};

void PrintTo(const FatalCase &c, std::ostream *os)
{
    *os << c.name;
}

class LuxmonFatalBus : public ::testing::TestWithParam<FatalCase> {};

TEST_P(LuxmonFatalBus, StartupEndsWithStatusOne)
{
    const FatalCase &c = GetParam();
    Outcome r = run_luxmon({{"--fault", c.fault}});
    EXPECT_FALSE(r.timed_out);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    ASSERT_GE(r.trace.size(), c.trace_tail.size());
    EXPECT_EQ(slice(r.trace, r.trace.size() - c.trace_tail.size(), r.trace.size()), c.trace_tail);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LuxmonFatalBus,
    ::testing::Values(
        FatalCase{"MissingBus", "nodev",
                  "USE_DEV_LIB \r\nDEV I2C Device\r\nFailed to open i2c device\r\n",
                  "Failed to open i2c device.\n: No such file or directory\n",
                  // The address is never sent.
                  {"G gpio4/direction \"in\"", "O /dev/i2c-1 ENOENT", "EXIT open none"}},
        FatalCase{"RefusedBind", "bind-busy",
                  "USE_DEV_LIB \r\nDEV I2C Device\r\nFailed to access bus.\n", "",
                  {"O /dev/i2c-1 d1", "S d1 29 EBUSY", "EXIT open d1"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LuxmonFaults, WithoutGpioEveryCycleReportsIntOneAndStartupGoesOn)
{
    Outcome r = run_luxmon({{"--fault", "nogpio", "--cycles", "3"}});
    std::string before = check_farewell_run(r);
    EXPECT_EQ(r.err, "luxmon: INT line GPIO 4 (sysfs GPIO 4, no Raspberry Pi GPIO chip found): "
                     "no /sys/class/gpio (a kernel without sysfs GPIO)\n");
    std::vector<Cycle> cycles = whole_cycles(before);
    ASSERT_EQ(cycles.size(), 3u);
    for (const Cycle &c : cycles) {
        EXPECT_TRUE(c.int_low);
        EXPECT_EQ(c.lux, 120u);
    }
    EXPECT_EQ(slice(r.trace, 0, 3),
              (std::vector<std::string>{"G open export ENOENT", "G open gpio4/direction ENOENT",
                                        "O /dev/i2c-1 d1"}));
    EXPECT_EQ(count(r.trace, "G open gpio4/value ENOENT"), 3u);
}

TEST(LuxmonFaults, ALineLeftExportedIsRefusedAndTheDirectionStillSet)
{
    Outcome r = run_luxmon({{"--fault", "exported", "--cycles", "1"}});
    std::string before = check_farewell_run(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(before.substr(0, kStartup.size()), kStartup);
    EXPECT_EQ(slice(r.trace, 0, 2),
              (std::vector<std::string>{"G export \"4\" EBUSY", "G gpio4/direction \"in\""}));
}

TEST(LuxmonFaults, SilentSensorReadsZeroAndTheLoopGoesOn)
{
    Outcome r = run_luxmon({{"--cycles", "3", scratch_file("absent.sc", "0 absent\n")}});
    std::string before = check_farewell_run(r);
    EXPECT_EQ(r.err, "");
    const std::string startup =
        "USE_DEV_LIB \r\nDEV I2C Device\r\nDEV I2C Device\r\nID = 0x0 \r\n";
    ASSERT_EQ(before.substr(0, startup.size()), startup);
    std::vector<Cycle> cycles = whole_cycles(before, "0x0");
    ASSERT_EQ(cycles.size(), 3u);
    for (const Cycle &c : cycles)
        EXPECT_EQ(c.lux, 0u);
    // Every message goes unanswered at the address.
    EXPECT_EQ(slice(r.trace, 7, 9),
              (std::vector<std::string>{"W B2 NACK ENXIO", "R B2 1 NACK ENXIO"}));
    EXPECT_EQ(count(r.trace, "W A0 93"), 0u);
    EXPECT_EQ(count(r.trace, "W A0 93 NACK ENXIO"), 1u + 3u * 3u);
}

TEST(LuxmonFaults, SensorVanishingAndReturning)
{
    Outcome r = run_luxmon({{"--fault", "vanish@900ms-1700ms", "--cycles", "9"}});
    std::string before = check_farewell_run(r);
    std::vector<Cycle> cycles = whole_cycles(before);
    ASSERT_EQ(cycles.size(), 9u);
    std::vector<size_t> starts = cycle_starts(r.trace);
    ASSERT_EQ(starts.size(), 9u);
    int gone = 0, back = 0;
    for (size_t c = 0; c < cycles.size(); c++) {
        double enable = r.trace_s[starts[c]];
        size_t ch0 = size_t(std::find_if(r.trace.begin() + long(starts[c]), r.trace.end(),
                                         [](const std::string &l) { return l.rfind("W B4", 0) == 0; }) -
                            r.trace.begin());
        ASSERT_LT(ch0, r.trace.size());
        double read = r.trace_s[ch0];
        const double margin = 0.03;
        if (enable > 1.7 + margin) {
            EXPECT_EQ(cycles[c].lux, 120u) << "cycle " << c << " after the return";
            back++;
        } else if (read > 0.9 + margin && read < 1.7 - margin) {
            EXPECT_EQ(cycles[c].lux, 0u) << "cycle " << c << " while gone";
            gone++;
        } else if (read < 0.9 - margin) {
            EXPECT_EQ(cycles[c].lux, 120u) << "cycle " << c << " before";
        }
    }
    EXPECT_GE(gone, 1);
    EXPECT_GE(back, 2);
    EXPECT_GT(std::count_if(r.trace.begin(), r.trace.end(),
                            [](const std::string &l) { return l.find("NACK ENXIO") != std::string::npos; }),
              0);
}

TEST(LuxmonFaults, FailingTransfersReadZeroAndTheLoopGoesOn)
{
    // From the first cycle's channel reads on, every transfer fails.
    Outcome r = run_luxmon({{"--fault", "eio@13-", "--cycles", "2"}});
    std::string before = check_farewell_run(r);
    std::vector<Cycle> cycles = whole_cycles(before);
    ASSERT_EQ(cycles.size(), 2u);
    for (const Cycle &c : cycles)
        EXPECT_EQ(c.lux, 0u);
    EXPECT_EQ(count(r.trace, "R B4 2 FAULT EIO"), 2u);
}

// ---------------------------------------------------------------- output

TEST(LuxmonOutput, FileTerminalAndPipeReceiveTheSameBytes)
{
    // Light that does not change, so the three runs print the same values.
    std::string sc = scratch_file("steady.sc", "0 lux 30\n");
    Outcome pipe = run_luxmon({{"--cycles", "4", sc}, Sink::pipe});
    Outcome file = run_luxmon({{"--cycles", "4", sc}, Sink::file});
    Outcome tty = run_luxmon({{"--cycles", "4", sc}, Sink::terminal});
    check_farewell_run(file);
    EXPECT_EQ(file.out, pipe.out);
    EXPECT_EQ(file.out, tty.out);
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(pipe.status, 0);
    EXPECT_EQ(tty.status, 0);
    EXPECT_NE(file.out.find("Lux = 30\r\n"), std::string::npos) << file.out;
    EXPECT_EQ(lines_of(file.out).size(), 4u + 4u * 3u + 2u);
}

// Into a pipe, as `luxmon | tee` or a service's journal has it, each line
// is its own write, made as it is printed: the bench stops luxmon inside the
// write of cycle k's reading, so the pipe holds exactly the lines up to that
// reading and the bus shows k cycles. Buffered 4 KiB at a time, nothing
// would be written before the exit and the pipe would hold every cycle up to
// the backstop. Arrival is tied to the bench's cycles, not to a clock.
class LuxmonPipeLines : public ::testing::TestWithParam<size_t> {};

TEST_P(LuxmonPipeLines, EachReadingReachesThePipeInItsOwnCycle)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the bench traps writes with an x86-64 seccomp filter";
#endif
    const size_t k = GetParam();
    const size_t lux_write = 4 + 3 * (k - 1) + 2; // start-up, whole cycles, INT, Lux
    Outcome r = run_luxmon({{"--sigint", "print=" + std::to_string(lux_write), "--cycles",
                             std::to_string(k + 3), "steady"},
                            Sink::pipe});
    std::string before = check_farewell_run(r);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = lines_of(before);
    ASSERT_EQ(lines.size(), lux_write) << before;
    EXPECT_EQ(lines.back(), "Lux = 120");
    EXPECT_EQ(size_t(std::count(lines.begin(), lines.end(), "Lux = 120")), k);
    EXPECT_EQ(cycle_starts(r.trace).size(), k);
}

INSTANTIATE_TEST_SUITE_P(Cycles, LuxmonPipeLines, ::testing::Values(1u, 2u, 4u),
                         [](const auto &info) { return "Cycle" + std::to_string(info.param); });

// ---------------------------------------------------------------- random SIGINT

namespace {

uint64_t base_seed()
{
    static uint64_t seed = [] {
        if (const char *s = getenv("LUXMON_SIGINT_SEED"))
            return uint64_t(strtoull(s, nullptr, 0));
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        return uint64_t(t.tv_sec);
    }();
    return seed;
}

} // namespace

class LuxmonRandomSigint : public ::testing::TestWithParam<int> {};

TEST_P(LuxmonRandomSigint, FarewellOnceLastAfterAWellFormedPrefix)
{
    const uint64_t seed = base_seed() * 100 + uint64_t(GetParam());
    std::cout << "seed " << seed << " (LUXMON_SIGINT_SEED=" << base_seed() << ")\n";
    RecordProperty("seed", std::to_string(seed));
    std::mt19937_64 rng(seed);
    auto pick = [&](uint64_t lo, uint64_t hi) {
        return std::uniform_int_distribution<uint64_t>(lo, hi)(rng);
    };
    for (int run = 0; run < 6; run++) {
        Options o;
        std::string instant;
        switch (pick(0, 5)) {
        case 0: // any transfer of start-up or the first three cycles
            instant = "transfer=" + std::to_string(pick(1, 11 + 3 * 21));
            break;
        case 1: // a write to the terminal: start-up lines, cycle lines, farewell
            instant = "print=" + std::to_string(pick(1, 4 + 3 * 3 + 1));
            o.sink = Sink::terminal;
#if !defined(__x86_64__)
            // The bench traps writes with an x86-64 seccomp filter, which
            // neither other targets nor qemu-user have: a transfer instead,
            // still on the terminal.
            instant = "transfer=" + std::to_string(pick(1, 11 + 3 * 21));
#endif
            break;
        case 2: // anywhere in time, transfers slowed down to be hit
            instant = "after-register=" + std::to_string(pick(0, 1100));
            o.bench = {"--fault", "delay=" + std::to_string(pick(0, 3) * 1000)};
            break;
        case 3:
            instant = "time=" + std::to_string(pick(0, 1100));
            break;
        case 4:
            instant = "cycles=" + std::to_string(pick(0, 3));
            break;
        default:
            instant = "register";
            break;
        }
        o.bench.insert(o.bench.end(), {"--sigint", instant, "--cycles", "4", "window"});
        if (o.sink == Sink::pipe && pick(0, 1))
            o.sink = Sink::file;
        o.timeout_s = 20;
        SCOPED_TRACE("seed " + std::to_string(seed) + " run " + std::to_string(run) + ": " +
                     instant);
        Outcome r = run_luxmon(o);
        // A timer that fires before the handler exists ends the process the
        // way SIGINT does any program then: no farewell, no bench judgement.
        if (instant.rfind("time=", 0) == 0 && !r.exited && r.signal == SIGINT &&
            r.out.empty()) {
            continue;
        }
        std::string before = check_farewell_run(r);
        EXPECT_TRUE(is_transcript_prefix(before)) << before;
        EXPECT_EQ(r.err, "");
        ASSERT_FALSE(r.trace.empty());
        EXPECT_EQ(r.trace.back(), "EXIT open none");
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, LuxmonRandomSigint, ::testing::Range(0, 6));
