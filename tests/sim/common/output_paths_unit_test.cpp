// The outputs' checks on the files themselves: what makes two files one,
// and what an output opened over an existing file, a socket or a FIFO
// comes to.
#include "output_paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Identity {
    const char *name;
    dev_t dev_a, dev_b;
    ino_t ino_a, ino_b;
    bool same;
};

void PrintTo(const Identity &c, std::ostream *os)
{
    *os << c.name;
}

class SameFile : public ::testing::TestWithParam<Identity> {};

TEST_P(SameFile, NeedsBothDeviceAndInode)
{
    const Identity &c = GetParam();
    struct stat a {}, b {};
    a.st_dev = c.dev_a, a.st_ino = c.ino_a;
    b.st_dev = c.dev_b, b.st_ino = c.ino_b;
    EXPECT_EQ(sim_output::same_file(a, b), c.same);
    EXPECT_EQ(sim_output::same_file(b, a), c.same);
}

// Inode numbers repeat across filesystems: a fresh tmpfs numbers its first
// files as every other one does.
INSTANTIATE_TEST_SUITE_P(Cases, SameFile,
                         ::testing::Values(Identity{"OneFile", 0x801, 0x801, 12, 12, true},
                                           Identity{"SameInodeOtherDevice", 0x801, 0x2a, 12, 12, false},
                                           Identity{"SameDeviceOtherInode", 0x801, 0x801, 12, 13, false}),
                         [](const auto &info) { return std::string(info.param.name); });

class Opening : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = ::testing::TempDir() + "/outputs." + std::to_string(getpid()) + "." +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/input") << "0 lux 100\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string read(const std::string &name)
    {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The descriptor, closed again; or -1 with why and clash kept.
    int open(const std::string &name)
    {
        sim_output::Outputs outputs({{"the scenario", dir + "/input"}});
        const int fd = outputs.open({"--trace", dir + "/" + name}, &why, &clash);
        if (fd >= 0)
            close(fd);
        return fd;
    }

    std::string dir, why;
    bool clash = false;
};

TEST_F(Opening, TruncatesAnEarlierLongerFile)
{
    std::ofstream(dir + "/out") << std::string(100000, 'x');
    ASSERT_GE(open("out"), 0) << why;
    EXPECT_EQ(read("out"), "");
}

// The name passed the check, then became the input: the file opened is
// what counts, and it is left as it was.
TEST_F(Opening, RefusesTheInputUnderAnotherNameUntouched)
{
    std::filesystem::create_symlink(dir + "/input", dir + "/out");
    EXPECT_EQ(open("out"), -1);
    EXPECT_TRUE(clash);
    EXPECT_EQ(why, "--trace " + dir + "/out and the scenario " + dir + "/input are the same file");
    EXPECT_EQ(read("input"), "0 lux 100\n");
}

// Two outputs whose names passed as two files, by now one: the second open
// is refused, and what the first wrote stays.
TEST_F(Opening, RefusesAnEarlierOutputUnderAnotherName)
{
    sim_output::Outputs outputs({{"the scenario", dir + "/input"}});
    const int first = outputs.open({"--trace", dir + "/out"}, &why, &clash);
    ASSERT_GE(first, 0) << why;
    ASSERT_EQ(::write(first, "W A0 93\n", 8), 8);
    std::filesystem::create_symlink(dir + "/out", dir + "/regs");
    EXPECT_EQ(outputs.open({"--regs", dir + "/regs"}, &why, &clash), -1);
    EXPECT_TRUE(clash);
    EXPECT_EQ(why, "--trace " + dir + "/out and --regs " + dir + "/regs are the same file");
    EXPECT_EQ(read("out"), "W A0 93\n");
    close(first);
}

TEST_F(Opening, RefusesAnElfFileUntouched)
{
    std::ofstream(dir + "/out") << "\x7f" "ELF and the rest";
    EXPECT_EQ(open("out"), -1);
    EXPECT_TRUE(clash);
    EXPECT_EQ(why, "--trace " + dir + "/out is an ELF file: not overwritten");
    EXPECT_EQ(read("out"), "\x7f" "ELF and the rest");
}

TEST_F(Opening, NamesASocketAndAFifoWithoutAReader)
{
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    const std::string path = dir + "/sock";
    ASSERT_LT(path.size(), sizeof at.sun_path);
    path.copy(at.sun_path, path.size());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    EXPECT_EQ(open("sock"), -1);
    EXPECT_FALSE(clash);
    EXPECT_EQ(why, "a socket");
    close(s);

    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    EXPECT_EQ(open("fifo"), -1);
    EXPECT_FALSE(clash);
    EXPECT_EQ(why, "a FIFO with no reader");
}

// Opened without waiting, then written as a slow reader asks: a write that
// finds the pipe full waits instead of failing.
TEST_F(Opening, WritesToAFifoWithAReaderAndWaitsForIt)
{
    const std::string path = dir + "/fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    sim_output::Outputs outputs({{"the scenario", dir + "/input"}});
    const int fd = outputs.open({"--trace", path}, &why, &clash);
    ASSERT_GE(fd, 0) << why;
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ASSERT_EQ(::write(fd, "W A0 93\n", 8), 8);
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 8);
    EXPECT_STREQ(got, "W A0 93\n");
    close(fd);
    close(reader);
}

} // namespace
