// The runner under bad input and a bench library that cannot go under the
// program: each refusal is one line naming the problem, with its documented
// status, and the program never runs without the bench library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <link.h>
#include <string.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
    int status = -1; // exit status; -1 when ended otherwise
    std::string out, err;
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the command with extra environment entries, output into files, in
// the folder cwd (empty: this one).
Result run(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
           const std::string &cwd = {})
{
    // ctest runs the cases side by side: a folder for each process.
    const std::string dir = ::testing::TempDir() + "/runner." + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/out", err = dir + "/err";
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0)
            _exit(126);
        dup2(o, 1);
        dup2(e, 2);
        for (const std::string &v : env)
            putenv(const_cast<char *>(v.c_str()));
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(126);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    Result r;
    if (WIFEXITED(ws))
        r.status = WEXITSTATUS(ws);
    r.out = slurp(out);
    r.err = slurp(err);
    std::filesystem::remove_all(dir);
    return r;
}

struct Refusal {
    const char *name;
    std::vector<std::string> before; // options before "--"
    int status;
    std::string err;
};

void PrintTo(const Refusal &c, std::ostream *os)
{
    *os << c.name;
}

class RunnerRefuses : public ::testing::TestWithParam<Refusal> {};

const std::string kScratch = ::testing::TempDir() + "/runner_scratch." + std::to_string(getpid());

struct RemoveScratch {
    ~RemoveScratch() { std::filesystem::remove_all(kScratch); }
} remove_scratch;

} // namespace

TEST_P(RunnerRefuses, WithOneLineAndItsStatus)
{
    std::filesystem::create_directories(kScratch);
    const Refusal &c = GetParam();
    std::vector<std::string> args = {LUXBENCH_RUNNER};
    args.insert(args.end(), c.before.begin(), c.before.end());
    args.insert(args.end(), {"--", LUXMON_BINARY});
    Result r = run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "luxbench: " + c.err + "\n");
    EXPECT_EQ(r.out, ""); // luxmon never ran
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerRefuses,
    ::testing::Values(
        Refusal{"HugeCycles", {"--cycles", "99999999999999999999999"}, 2,
                "bad --cycles value: 99999999999999999999999 (a count from 0 to "
                "18446744073709551615)"},
        Refusal{"FaultWithValue", {"--fault", "eio=3"}, 2, "bad fault: eio=3"},
        Refusal{"TimeOverflow", {"--sigint", "time=18446744073709551615"}, 2,
                "bad SIGINT instant: time=18446744073709551615"},
        Refusal{"TraceTwice", {"--trace", kScratch + "/a", "--trace", kScratch + "/b"}, 2,
                "--trace given twice"},
        Refusal{"ScenarioDirectory", {"--scenario", kScratch}, 2,
                kScratch + ": not a scenario file (a directory, device or pipe)"},
        Refusal{"ScenarioDevice", {"/dev/zero"}, 2,
                "/dev/zero: not a scenario file (a directory, device or pipe)"},
        Refusal{"TraceInMissingFolder", {"--trace", kScratch + "/none/trace"}, 2,
                "cannot write the trace " + kScratch + "/none/trace: No such file or directory"}),
    [](const auto &info) { return std::string(info.param.name); });

// A scenario line that cannot be read is named, with its line number, in
// one line. A NUL byte once cut the line short without a word.
struct BadScenario {
    const char *name;
    std::string text;
    std::string said; // after "FILE:"
};

void PrintTo(const BadScenario &c, std::ostream *os)
{
    *os << c.name;
}

class RunnerScenario : public ::testing::TestWithParam<BadScenario> {};

TEST_P(RunnerScenario, BadLineIsNamed)
{
    std::filesystem::create_directories(kScratch);
    const BadScenario &c = GetParam();
    const std::string sc = kScratch + "/" + c.name + ".sc";
    std::ofstream(sc, std::ios::binary) << c.text;
    Result r = run({LUXBENCH_RUNNER, sc, "--", LUXMON_BINARY});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "luxbench: " + sc + ":" + c.said + "\n");
    EXPECT_EQ(r.out, "");
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerScenario,
    ::testing::Values(
        BadScenario{"Malformed", "0 lux 120\n1000 lux\n", "2: expected: <t_ms> lux <L> [ir <share>]"},
        BadScenario{"NulBeforeTheRest", "0 lux 120\n1000 lux 5\0 ir 0.4\n"s,
                    "2: a NUL byte in the line"},
        BadScenario{"NulInAComment", "0 lux 120 # one\0two\n"s, "1: a NUL byte in the line"},
        BadScenario{"NulAlone", "0 lux 120\n\n\0\n"s, "3: a NUL byte in the line"},
        BadScenario{"NulOnTheLastLineWithoutANewline", "0 lux 120\n1000 lux 5\0"s,
                    "2: a NUL byte in the line"}),
    [](const auto &info) { return std::string(info.param.name); });

// The program is found as execvp and env find it: a name without '/' in
// PATH, so that wrappers work, and the library still reaches the program
// they start. 127 when nothing is found, 126 when the file found cannot run.
struct Found {
    const char *name;
    std::vector<std::string> command; // after "--"
    int status;
    std::string err;
    bool measured; // the trace holds a reading of the sensor
    std::string path = {}; // PATH; empty: the scratch folder, luxmon's, /usr/bin, /bin
    std::string cwd = {};  // the runner's folder; empty: the test's
};

void PrintTo(const Found &c, std::ostream *os)
{
    *os << c.name;
}

class RunnerFinds : public ::testing::TestWithParam<Found> {};

const std::string kLuxmonFolder = std::filesystem::path(LUXMON_BINARY).parent_path();
const std::string kShadow = kScratch + "/shadow";

TEST_P(RunnerFinds, TheProgramAsExecvpDoes)
{
    std::filesystem::create_directories(kScratch);
    const Found &c = GetParam();
    // A file that is there but not executable, first on PATH.
    const std::string plain = kScratch + "/plain";
    std::ofstream(plain) << "not a program\n";
    std::filesystem::permissions(plain, std::filesystem::perms::owner_read |
                                            std::filesystem::perms::owner_write);
    // A luxmon that cannot run, in a folder of its own.
    std::filesystem::create_directories(kShadow);
    std::ofstream(kShadow + "/luxmon") << "not a program\n";
    std::filesystem::permissions(kShadow + "/luxmon", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
    const std::string trace = kScratch + "/" + c.name + ".trace";
    std::vector<std::string> args = {LUXBENCH_RUNNER, "--cycles", "1", "--trace", trace, "--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    Result r = run(args,
                   {"PATH=" + (c.path.empty() ? kScratch + ":" + kLuxmonFolder + ":/usr/bin:/bin" : c.path)},
                   c.cwd);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(c.err.empty() ? r.err : r.err.substr(0, r.err.find('\n') + 1),
              c.err.empty() ? "" : "luxbench: " + c.err + "\n");
    const std::string listing = slurp(trace);
    EXPECT_EQ(listing.find("] R B4 2 -> ") != std::string::npos, c.measured) << listing;
    EXPECT_EQ(r.out.find("Lux = ") != std::string::npos, c.measured) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerFinds,
    ::testing::Values(
        Found{"OnPath", {"luxmon"}, 0, "", true},
        Found{"UnderEnv", {"env", "luxmon"}, 0, "", true},
        Found{"UnderEnvWithASetting", {"env", "LC_ALL=C", "luxmon"}, 0, "", true},
        Found{"UnderTimeout", {"timeout", "20", "luxmon"}, 0, "", true},
        Found{"UnderNice", {"nice", "-n", "5", "luxmon"}, 0, "", true},
        Found{"UnderStdbuf", {"stdbuf", "-oL", "luxmon"}, 0, "", true},
        Found{"NotFound", {"no-such-program"}, 127,
              "cannot run no-such-program: No such file or directory", false},
        Found{"FoundButNotExecutable", {"plain"}, 126, "cannot run plain: Permission denied", false},
        Found{"AFolder", {"/tmp"}, 126, "cannot run /tmp: Permission denied", false},
        Found{"MissingWithASlash", {"./no-such-program"}, 127,
              "cannot run ./no-such-program: No such file or directory", false},
        // A match that cannot run is passed over, not the end of the search.
        Found{"PastAMatchThatCannotRun", {"luxmon"}, 0, "", true,
              kShadow + ":" + kLuxmonFolder + ":/usr/bin:/bin"},
        Found{"OnlyAMatchThatCannotRun", {"luxmon"}, 126, "cannot run luxmon: Permission denied",
              false, kShadow + ":/usr/bin:/bin"},
        // An empty entry, first, between two or last, is the current folder.
        Found{"EmptyEntryFirst", {"luxmon"}, 0, "", true, ":/usr/bin:/bin", kLuxmonFolder},
        Found{"EmptyEntryBetween", {"luxmon"}, 0, "", true, "/usr/bin::/bin", kLuxmonFolder},
        Found{"EmptyEntryLast", {"luxmon"}, 0, "", true, "/usr/bin:/bin:", kLuxmonFolder},
        Found{"EmptyEntryElsewhere", {"luxmon"}, 127,
              "cannot run luxmon: No such file or directory", false, "/usr/bin::/bin", kShadow + "/.."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Runner, FailedTraceWriteEndsTheRun)
{
    Result r = run({LUXBENCH_RUNNER, "--trace", "/dev/full", "--cycles", "1", "--", LUXMON_BINARY});
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(r.err.find("luxbench: cannot write the trace /dev/full: No space left on device\n"),
              std::string::npos)
        << r.err;
}

TEST(Runner, RefusesAProgramThatIgnoresThePreload)
{
    Result r = run({LUXBENCH_RUNNER, "--", STATIC_PROGRAM});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, std::string("luxbench: ") + STATIC_PROGRAM +
                         " is statically linked: it would ignore the bench library\n");
    EXPECT_EQ(r.out, "");
}

// A script's interpreter takes the library: a static one would run the
// script without it, in the dry run already.
TEST(Runner, RefusesAScriptWhoseInterpreterIgnoresThePreload)
{
    std::filesystem::create_directories(kScratch);
    const std::string script = kScratch + "/script";
    std::ofstream(script) << "#!" STATIC_PROGRAM " -x\nexit 0\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    Result r = run({LUXBENCH_RUNNER, "--", script});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, std::string("luxbench: ") + STATIC_PROGRAM +
                         " is statically linked: it would ignore the bench library\n");
}

// The loader would say "cannot be preloaded: ignored" and carry on, or stop
// on a missing dependency; the dry run sees it first.
TEST(Runner, RefusesALibraryTheLoaderCannotLoad)
{
    Result r = run({LUXBENCH_UNLOADABLE_RUNNER, "--", LUXMON_BINARY});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, std::string("luxbench: the loader cannot put the bench library under ") +
                         LUXMON_BINARY + ": libluxbench_absent.so => not found\n");
    EXPECT_EQ(r.out, "");
}

// Before, LD_PRELOAD split such a path and luxmon opened the real bus.
TEST(Runner, LibraryInAFolderWithASpace)
{
    std::filesystem::create_directories(kScratch);
    const std::string trace = kScratch + "/spaced-trace";
    Result r = run({LUXBENCH_SPACED_RUNNER, "--trace", trace, "--cycles", "1", "--", LUXMON_BINARY});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(slurp(trace).find("] O /dev/i2c-1 d1\n"), std::string::npos);
}

// The handshake: a library that is not the file the runner checked ends the
// process before the program's code runs.
TEST(Runner, LibraryThatIsNotTheCheckedOneStopsAtLoad)
{
    // A sanitized build's runtime must come first, as the runner puts it.
    std::string preload;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            if (info->dlpi_name && strstr(info->dlpi_name, "/libasan.so"))
                *static_cast<std::string *>(data) = std::string(info->dlpi_name) + ":";
            return 0;
        },
        &preload);
    Result r = run({LUXMON_BINARY},
                   {"LD_PRELOAD=" + preload + LUXBENCH_KERNEL, "LUXBENCH_KERNEL_ID=0:0"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "luxbench: another bench library loaded (" LUXBENCH_KERNEL
                     "), not the one checked\n");
    EXPECT_EQ(r.out, "");
}
