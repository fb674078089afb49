// luxmon on the Linux bench under valgrind's memcheck, each run ended by
// SIGINT at a different point: no memory error (definite leaks count as
// errors too), the orderly exit, and at exit no descriptor open but the
// standard streams.
//
// The bench's own descriptor, its trace file (which it opens at load time
// above 500 and keeps for its exit record), is told apart by its path: every
// other descriptor valgrind lists fails the run. The simulated bus devices
// are real descriptors of /dev/null, so one left open shows up in valgrind's
// list whatever the bench's bookkeeping says. The run starts with only the
// standard streams open, so nothing inherited blurs the list, and valgrind
// reports on standard error (a log file would be one more descriptor in its
// own list); its lines carry its "==pid==" prefix, the rest is luxmon's.
#include "child.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    testkit::Ended run;
    std::string err, log;           // luxmon's standard error, valgrind's lines
    std::vector<std::string> trace; // without timestamps
};

Outcome run_under_valgrind(const testkit::ScratchDir &s, const std::vector<std::string> &bench,
                           double timeout_s)
{
    const std::string trace = s / "trace";
    testkit::Command c{{LUXBENCH_RUNNER, "--trace", trace}, testkit::Sink::file, timeout_s, true};
    c.argv.insert(c.argv.end(), bench.begin(), bench.end());
    c.argv.insert(c.argv.end(), {"--", VALGRIND, "--tool=memcheck", "--track-fds=yes",
                                 "--leak-check=full", "--errors-for-leak-kinds=definite",
                                 "--error-exitcode=99", LUXMON_BINARY});
    Outcome r;
    r.run = testkit::run(c);
    static const std::regex valgrind_line(R"(^==\d+== .*|^==\d+==$)");
    std::istringstream err_lines(r.run.err);
    std::string l;
    while (std::getline(err_lines, l)) {
        if (std::regex_match(l, valgrind_line))
            r.log += l + "\n";
        else
            r.err += l + "\n";
    }
    for (transcript::TraceLine &t : transcript::parse_trace(testkit::slurp(trace)))
        r.trace.push_back(std::move(t.event));
    return r;
}

// What valgrind's FILE DESCRIPTORS summary says was open at exit.
struct FdReport {
    bool found = false;
    int open = -1, std_streams = -1;
    std::vector<std::string> listed; // "N: path" or "N: <inherited>"
};

FdReport parse_fd_report(const std::string &log)
{
    FdReport f;
    static const std::regex summary(R"(FILE DESCRIPTORS: (\d+) open \((\d+) std\) at exit\.)");
    static const std::regex entry(R"(==\d+== Open (file descriptor (\d+):.*|AF_\w+ socket.*))");
    std::smatch m;
    if (std::regex_search(log, m, summary)) {
        f.found = true;
        f.open = std::stoi(m[1]);
        f.std_streams = std::stoi(m[2]);
    }
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (std::regex_search(line, m, entry))
            f.listed.push_back(m[1]);
    return f;
}

struct Case {
    const char *name;
    std::vector<std::string> bench;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class LuxmonUnderMemcheck : public ::testing::TestWithParam<Case> {};

TEST_P(LuxmonUnderMemcheck, NoErrorsAndOnlyTheStandardStreamsOpenAtExit)
{
    if (access(VALGRIND, X_OK) != 0)
        GTEST_SKIP() << "valgrind is not installed (scripts/setup.sh installs it)";
    const testkit::ScratchDir s("luxmon-valgrind");
    Outcome r = run_under_valgrind(s, GetParam().bench, 90);
    SCOPED_TRACE("valgrind log:\n" + r.log);

    ASSERT_FALSE(r.run.timed_out) << "no end within the time limit";
    ASSERT_TRUE(r.run.exited) << "ended by signal " << r.run.signal;
    EXPECT_NE(r.run.status, 99) << "memcheck found errors";
    EXPECT_EQ(r.run.status, 0);
    EXPECT_NE(r.log.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos);

    // The orderly exit: the farewell once and last, the bus device closed.
    const transcript::Verdict v = transcript::judge_farewell_run(r.run.out);
    EXPECT_TRUE(v.ok) << v.text() << " in:\n" << r.run.out;
    EXPECT_EQ(r.err, "");
    ASSERT_GE(r.trace.size(), 2u);
    EXPECT_EQ(r.trace[r.trace.size() - 2], "C d2");
    EXPECT_EQ(r.trace.back(), "EXIT open none");

    FdReport f = parse_fd_report(r.log);
    ASSERT_TRUE(f.found) << "no FILE DESCRIPTORS summary";
    EXPECT_EQ(f.std_streams, 3);
    const std::string bench_trace = ": " + (s / "trace");
    int bench_own = 0;
    for (const std::string &l : f.listed) {
        int fd = -1;
        if (sscanf(l.c_str(), "file descriptor %d", &fd) == 1 && fd >= 500 &&
            l.size() > bench_trace.size() &&
            l.compare(l.size() - bench_trace.size(), bench_trace.size(), bench_trace) == 0) {
            bench_own++;
            continue;
        }
        ADD_FAILURE() << "open at exit: " << l;
    }
    EXPECT_EQ(bench_own, 1) << "the bench's trace descriptor not where expected";
    EXPECT_EQ(f.open, f.std_streams + bench_own);
}

INSTANTIATE_TEST_SUITE_P(
    Exits, LuxmonUnderMemcheck,
    ::testing::Values(
        Case{"AfterThreeCycles", {"--cycles", "3", "steady"}},
        Case{"InsideAThresholdWrite", {"--sigint", "transfer=30", "--cycles", "5"}},
        Case{"InsideTheWait", {"--sigint", "after-register=800", "--cycles", "6"}},
        // Step-down, re-read and overflow paths of the driver.
        Case{"SaturatedSensor", {"--cycles", "3", "saturate"}},
        // Failing transfers and a sensor that stops answering, then returns.
        Case{"FailingBus", {"--fault", "eio@13-40", "--fault", "vanish@45-80", "--cycles", "4",
                            "window"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The summary parser must see through valgrind's wording, or the test above
// would pass on anything.
TEST(FdReportParser, ReadsTheSummaryAndEveryListedDescriptor)
{
    const std::string log = "==7== FILE DESCRIPTORS: 5 open (3 std) at exit.\n"
                            "==7== Open file descriptor 500: /tmp/x/trace\n"
                            "==7==    at 0x0: fcntl\n"
                            "==7== Open file descriptor 4: /dev/null\n"
                            "==7== Open AF_UNIX socket 6: <unknown>\n";
    FdReport f = parse_fd_report(log);
    EXPECT_TRUE(f.found);
    EXPECT_EQ(f.open, 5);
    EXPECT_EQ(f.std_streams, 3);
    EXPECT_EQ(f.listed, (std::vector<std::string>{"file descriptor 500: /tmp/x/trace",
                                                  "file descriptor 4: /dev/null",
                                                  "AF_UNIX socket 6: <unknown>"}));
    EXPECT_FALSE(parse_fd_report("==7== ERROR SUMMARY: 0 errors\n").found);
}

} // namespace
