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

// Runs the command with extra environment entries, output into files.
Result run(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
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

TEST(Runner, MalformedScenarioLineIsNamed)
{
    std::filesystem::create_directories(kScratch);
    const std::string sc = kScratch + "/bad.sc";
    std::ofstream(sc) << "0 lux 120\n1000 lux\n";
    Result r = run({LUXBENCH_RUNNER, sc, "--", LUXMON_BINARY});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "luxbench: " + sc + ":2: expected: <t_ms> lux <L> [ir <share>]\n");
}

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
