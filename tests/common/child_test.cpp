// The child-process runner: what each sink delivers, how an end is told,
// the time limit, and the descriptors a program starts with.
#include "child.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>

using testkit::Command;
using testkit::Ended;
using testkit::Sink;

namespace {

class ChildSinks : public ::testing::TestWithParam<Sink> {};

TEST_P(ChildSinks, OutputBytesAsWrittenAndErrorApart)
{
    // The doubled backslashes leave the escapes to the shell's printf. The lone line feed after b
    // would come back as CR LF from a terminal that is not in raw mode.
    const Ended e = testkit::run({{"/bin/sh", "-c", "printf 'a\\r\\nb\\n'; printf err >&2; exit 3"}, GetParam()});
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 3);
    EXPECT_EQ(e.out, "a\r\nb\n");
    EXPECT_EQ(e.err, "err");
    EXPECT_FALSE(e.timed_out);
}

INSTANTIATE_TEST_SUITE_P(Sinks, ChildSinks, ::testing::Values(Sink::pipe, Sink::file, Sink::terminal));

TEST(Child, StartsWithSigintAtItsDefaultAndStdinEmpty)
{
    // Blocked or ignored in the parent, SIGINT must still end the child.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &old);
    // read meets the end of /dev/null and leaves x empty, hence "[]". The sleep is reached only if
    // SIGINT fails to end the shell.
    const Ended e = testkit::run({{"/bin/sh", "-c", "read x; echo \"[$x]\"; kill -INT $$; sleep 5"}});
    sigprocmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(e.out, "[]\n");
    EXPECT_FALSE(e.exited);
    EXPECT_EQ(e.signal, SIGINT);
    // SIGINT is 2, so the shell form is 128 + 2 = 130.
    EXPECT_EQ(e.shell_status(), 130);
}

TEST(Child, KilledAtTheTimeLimit)
{
    Command c{{"/bin/sleep", "20"}};
    c.timeout_s = 0.3;
    const Ended e = testkit::run(c);
    EXPECT_TRUE(e.timed_out);
    EXPECT_EQ(e.signal, SIGKILL);
}

TEST(Child, OnlyTheStandardStreamsWhenAsked)
{
    // dup returns a descriptor without close-on-exec, so the first run inherits it and must list
    // it. In the second run only 0, 1, 2 and the one ls opens remain, which makes four lines.
    const int extra = dup(2); // not close-on-exec
    ASSERT_GE(extra, 3);
    Command c{{"/bin/sh", "-c", "ls /proc/self/fd"}};
    const Ended open = testkit::run(c);
    c.only_std_streams = true;
    const Ended closed = testkit::run(c);
    close(extra);
    EXPECT_NE(open.out.find(std::to_string(extra) + "\n"), std::string::npos) << open.out;
    // ls itself holds one descriptor for the listing.
    EXPECT_EQ(std::count(closed.out.begin(), closed.out.end(), '\n'), 4) << closed.out;
}

TEST(Child, MissingProgramEndsWith127)
{
    // The exec fails after the fork, so the caller sees an exit code and not an exception.
    const Ended e = testkit::run({{"/no/such/program"}});
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 127);
}

TEST(Child, FunctionRunsInTheChildOnly)
{
    // The child changes its own copy of this variable, so the parent's stays 0.
    static int touched = 0;
    const Ended e = testkit::run_function([] {
        touched = 1;
        printf("out");
        // _exit does not flush stdio, so without this call "out" would be lost.
        fflush(stdout);
        _exit(touched == 1 ? 4 : 5);
    });
    EXPECT_EQ(e.status, 4);
    EXPECT_EQ(e.out, "out");
    EXPECT_EQ(touched, 0);
    EXPECT_EQ(testkit::run_function([] {}).status, 0);
}

TEST(ScratchDir, RemovedWithItsFiles)
{
    // The path is kept outside the block so that it can be checked after the folder's owner is
    // gone.
    std::filesystem::path p;
    {
        testkit::ScratchDir d("testkit");
        p = d.path();
        std::FILE *f = std::fopen((d / "x").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        EXPECT_TRUE(std::filesystem::exists(p / "x"));
    }
    EXPECT_FALSE(std::filesystem::exists(p));
}

} // namespace
