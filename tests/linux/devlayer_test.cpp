// The Linux device layer (DEV_Config, dev_hardware_i2c, sysfs_gpio) against
// the bench's simulated machine, linked into this process.
#include "DEV_Config.h"
#include "dev_hardware_i2c.h"
#include "sysfs_gpio.h"
#include "in_child.h"
#include "kernel_api.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using Log = std::vector<std::string>;
using testkit::Child;
using testkit::in_child;

// DEV_Delay_ms's sleeps land here (this definition wins over the C
// library's when the layer is linked into the test).
namespace {
// One entry per call of the usleep below, in microseconds. It is shared by the whole process, so
// machine() empties it before each test.
std::vector<unsigned> sleeps;
}

// Records the request and then really sleeps, since tests that wait for the sensor need the time
// to pass. nanosleep wants the nanoseconds below one second, hence the split: 250000 us becomes 0
// s and 250000000 ns.
extern "C" int usleep(useconds_t us)
{
    sleeps.push_back(unsigned(us));
    timespec t{time_t(us / 1000000), long(us % 1000000) * 1000};
    return nanosleep(&t, nullptr);
}

namespace {

// A scenario in which the sensor never answers.
const char *absent_scenario()
{
    // The file is written once, on the first call. The process id in its name keeps test processes
    // running side by side from sharing it.
    static const std::string path = [] {
        std::string p = "/tmp/devlayer-absent-" + std::to_string(getpid()) + ".sc";
        std::ofstream(p) << "0 absent\n";
        return p;
    }();
    // The pointer stays valid after the return because the string is static.
    return path.c_str();
}

// Gives each test a fresh simulated machine and puts the layer's own globals back. It has to
// return void for ASSERT_TRUE to compile, and a failed reset leaves only this helper: the globals
// then keep their old values and the calling test goes on.
void machine(const std::string &scenario = "steady", const std::string &faults = "")
{
    std::string error;
    ASSERT_TRUE(luxbench::reset(scenario, faults, "", &error)) << error;
    // The layer's state outlives a test. With DEV_I2C at 0 and the descriptor at -1, which is
    // never a valid one, no test inherits a bus opened by the one before.
    DEV_I2C = 0;
    hardware_i2c.fd = -1;
    sleeps.clear();
}

// F_GETFD only queries the descriptor flags, so the check changes nothing; it fails when the
// number is not open.
bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// Bound to the sensor, log cleared.
void bound_bus()
{
    // Opening comes first because the bind acts on the descriptor it leaves. Both calls are
    // logged, and taking the log drops those lines so that a test compares only its own traffic.
    DEV_HARDWARE_I2C_begin("/dev/i2c-1");
    DEV_HARDWARE_I2C_setSlaveAddress(0x29);
    luxbench::take_log();
}

} // namespace

// ---------------------------------------------------------------- I2C

TEST(DevI2c, WriteByteIsOneTwoByteMessage)
{
    machine();
    bound_bus();
    I2C_Write_Byte(0xA0, 0x93);
    EXPECT_EQ(luxbench::take_log(), Log{"W A0 93"});
}

TEST(DevI2c, ReadWordTakesTheFirstByteAsLow)
{
    machine();
    bound_bus();
    // The low-threshold registers hold what was written: 0x34 at 0x04, 0x12 at 0x05.
    I2C_Write_Byte(0xA4, 0x34);
    // The command byte is 0xA0 with the register number in the low bits: 0xA0 | 0x05 is 0xA5.
    I2C_Write_Byte(0xA5, 0x12);
    luxbench::take_log();
    // Low byte first: 0x34 + (0x12 << 8) = 0x1234. Swapped bytes would give 0x3412.
    EXPECT_EQ(I2C_Read_Word(0xA4), 0x1234);
    // Two messages: the command byte, then the two data bytes.
    EXPECT_EQ(luxbench::take_log(), (Log{"W A4", "R A4 2 -> 34 12"}));
    EXPECT_EQ(I2C_Read_Byte(0xB2), 0x50);
}

// A null scenario selects absent_scenario(), so that its file is written when the test runs and
// not while the parameters are being built.
struct DeadBus {
    const char *name, *scenario, *faults;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Failures then show the case's name in place of its raw bytes.
void PrintTo(const DeadBus &b, std::ostream *os)
{
    *os << b.name;
}

class DevI2cFailedRead : public ::testing::TestWithParam<DeadBus> {};

TEST_P(DevI2cFailedRead, ReadsZero)
{
    const char *scenario = GetParam().scenario;
    machine(scenario ? scenario : absent_scenario(), GetParam().faults);
    bound_bus();
    EXPECT_EQ(I2C_Read_Byte(0xB2), 0);
    EXPECT_EQ(I2C_Read_Word(0xB4), 0);
    Log log = luxbench::take_log();
    // Two reads of two messages each, command byte and data, make four lines. The data read is
    // thus expected even when the command byte has already failed.
    ASSERT_EQ(log.size(), 4u);
    for (const std::string &l : log)
        EXPECT_TRUE(l.find("NACK") != std::string::npos || l.find("FAULT") != std::string::npos) << l;
}

// GoogleTest accepts only letters, digits and underscores in these generated names, and they must
// be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Buses, DevI2cFailedRead,
    ::testing::Values(DeadBus{"Absent", nullptr, ""}, DeadBus{"Eio", "steady", "eio"},
                      DeadBus{"Enxio", "steady", "enxio"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DevI2c, TwoInitsPrintTwiceAndTheSecondDescriptorIsClosedAtExit)
{
    machine();
    // The body ends with exit, so it runs in a child. Its status is a bit set: 1 if the first
    // descriptor is still open, 2 if the second is, 4 if DEV_I2C is not 1.
    Child c = in_child([] {
        DEV_I2C_Init(0x29);
        int first = hardware_i2c.fd;
        DEV_I2C_Init(0x29);
        int second = hardware_i2c.fd;
        I2C_Write_Byte(0xA0, 0x00);
        DEV_ModuleExit();
        // The first went when the second was opened; the exit took the second.
        exit((is_open(first) ? 1 : 0) | (is_open(second) ? 2 : 0) | (DEV_I2C == 1 ? 0 : 4));
    });
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "DEV I2C Device\r\nDEV I2C Device\r\n");
    EXPECT_EQ(c.err, "");
    // d1 is closed before d2 is opened, so the system may hand out the same number twice; the
    // labels in the log still tell the two opens apart.
    EXPECT_EQ(c.log, (Log{"O /dev/i2c-1 d1", "S d1 29", "C d1", "O /dev/i2c-1 d2", "S d2 29",
                          "W A0 00", "C d2"}));
}

TEST(DevI2c, ModuleExitBeforeAnyInitClosesNothing)
{
    machine();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // DEV_I2C is still 0 here, and that must be enough to keep the exit from closing, even though
    // the record holds a live descriptor. The next machine() call clears the leftover number.
    hardware_i2c.fd = fds[0]; // what a stray close would hit
    DEV_ModuleExit();
    EXPECT_TRUE(is_open(fds[0]));
    EXPECT_EQ(luxbench::take_log(), Log{});
    ::close(fds[0]);
    ::close(fds[1]);
}

// One call sequence that must end the process by itself, with the complete output and bus log
// expected of it. The body runs in a child, as the exit would otherwise take the test program with
// it.
struct Fatal {
    const char *name, *faults;
    std::function<void()> body;
    std::string out, err;
    Log log;
};

void PrintTo(const Fatal &f, std::ostream *os)
{
    *os << f.name;
}

class DevI2cFatal : public ::testing::TestWithParam<Fatal> {};

TEST_P(DevI2cFatal, ReportsAndExitsWithOne)
{
    const Fatal &f = GetParam();
    machine("steady", f.faults);
    Child c = in_child(f.body);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out, f.out);
    EXPECT_EQ(c.err, f.err);
    EXPECT_EQ(c.log, f.log);
}

INSTANTIATE_TEST_SUITE_P(
    Exits, DevI2cFatal,
    ::testing::Values(
        Fatal{"OpenFails", "nodev", [] { DEV_HARDWARE_I2C_begin("/dev/i2c-1"); },
              "Failed to open i2c device\r\n",
              "Failed to open i2c device.\n: No such file or directory\n",
              {"O /dev/i2c-1 ENOENT"}},
        Fatal{"BindRefused", "bind-busy",
              [] {
                  DEV_HARDWARE_I2C_begin("/dev/i2c-1");
                  // The fault lets the open succeed and refuses only this step. The expected log
                  // has no close line: the process exits with the descriptor still open.
                  DEV_HARDWARE_I2C_setSlaveAddress(0x29);
              },
              "Failed to access bus.\n", "", {"O /dev/i2c-1 d1", "S d1 29 EBUSY"}},
        // Module set-up: its lines, then the open failure; no bind is tried.
        Fatal{"ModuleInitWithoutBus", "nodev", [] { DEV_ModuleInit(); },
              "USE_DEV_LIB \r\nDEV I2C Device\r\nFailed to open i2c device\r\n",
              "Failed to open i2c device.\n: No such file or directory\n",
              {"G export \"4\"", "G gpio4/direction \"in\"", "O /dev/i2c-1 ENOENT"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DevI2c, ModuleInitPrintsItsLinesAndBindsTheSensor)
{
    machine();
    // The return value becomes the exit status, so the 0 checked below is what DEV_ModuleInit
    // returned.
    Child c = in_child([] { exit(DEV_ModuleInit()); });
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "USE_DEV_LIB \r\nDEV I2C Device\r\n");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.log, (Log{"G export \"4\"", "G gpio4/direction \"in\"", "O /dev/i2c-1 d1",
                          "S d1 29"}));
}

TEST(DevI2c, FailedCloseIsReportedAndReturns)
{
    machine();
    Child c = in_child([] {
        DEV_HARDWARE_I2C_begin("/dev/i2c-1");
        ::close(hardware_i2c.fd); // behind the back-end's back
        // The number is already closed, so the close in here fails with EBADF. Unlike a failed
        // open or bind this must not end the process, which the line printed next proves.
        DEV_HARDWARE_I2C_end();
        puts("after");
    });
    EXPECT_EQ(c.status, 0);
    // The message itself ends in a newline, and perror appends the colon and error text after it,
    // so they land on a second line.
    EXPECT_EQ(c.err, "Failed to close i2c device.\n: Bad file descriptor\n");
    EXPECT_EQ(c.out, "after\n");
}

// ---------------------------------------------------------------- delay

TEST(DevDelay, SleepsOneMillisecondPerCount)
{
    machine();
    DEV_Delay_ms(0);
    EXPECT_EQ(sleeps, std::vector<unsigned>{});
    DEV_Delay_ms(3);
    // Three separate sleeps of 1000 us, not one of 3000; a count of 0 makes no call at all.
    EXPECT_EQ(sleeps, (std::vector<unsigned>{1000, 1000, 1000}));
}

// ---------------------------------------------------------------- GPIO

TEST(DevGpio, ConfigExportsLineFourAsInput)
{
    machine();
    GPIO_Config();
    EXPECT_EQ(luxbench::take_log(), (Log{"G export \"4\"", "G gpio4/direction \"in\""}));
    EXPECT_TRUE(luxbench::line_exported(4));
}

class DevGpioOutputMode : public ::testing::TestWithParam<int> {};

TEST_P(DevGpioOutputMode, AnyNonZeroModeWritesOut)
{
    machine();
    DEV_GPIO_Mode(4, UWORD(GetParam()));
    EXPECT_EQ(luxbench::take_log(), (Log{"G export \"4\"", "G gpio4/direction \"out\""}));
}

INSTANTIATE_TEST_SUITE_P(Modes, DevGpioOutputMode, ::testing::Values(1, 2, 0xFFFF));

TEST(DevGpio, WriteOfAnyNonZeroLevelWritesOne)
{
    machine();
    DEV_GPIO_Mode(4, 1);
    // Drops the export and direction lines, leaving only the value writes to compare.
    luxbench::take_log();
    EXPECT_EQ(SYSFS_GPIO_Write(4, 2), 0);
    EXPECT_EQ(SYSFS_GPIO_Write(4, 0), 0);
    DEV_Digital_Write(4, 7);
    EXPECT_EQ(luxbench::take_log(),
              (Log{"G gpio4/value \"1\"", "G gpio4/value \"0\"", "G gpio4/value \"1\""}));
    // The 7 was stored as "1", so the file reads back as 1.
    EXPECT_EQ(DEV_Digital_Read(4), 1);
}

TEST(DevGpio, AlreadyExportedLineStillGetsItsDirectionSilently)
{
    machine("steady", "exported");
    Child c = in_child([] { GPIO_Config(); });
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
    // The refused export is not treated as fatal: the direction must still be written, or the line
    // would keep whatever direction it had.
    EXPECT_EQ(c.log, (Log{"G export \"4\" EBUSY", "G gpio4/direction \"in\""}));
}

TEST(DevGpio, WithoutSysfsGpioEverythingFailsSilently)
{
    machine("steady", "nogpio");
    Child c = in_child([] {
        // Elements of a braced list are evaluated left to right, so the calls run in the order
        // written.
        int r[] = {SYSFS_GPIO_Export(4), SYSFS_GPIO_Unexport(4), SYSFS_GPIO_Direction(4, 0),
                   SYSFS_GPIO_Read(4), SYSFS_GPIO_Write(4, 1)};
        for (int v : r)
            if (v != -1)
                exit(10);
        GPIO_Config();
        DEV_Digital_Write(4, 1);
        // The -1 of a failed read comes out as 255, its low eight bits. Status 10 points to the
        // SYSFS functions and 11 to this read.
        exit(DEV_Digital_Read(4) == 255 ? 0 : 11);
    });
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "");
    // The back-end says nothing; module set-up names the INT line once.
    EXPECT_EQ(c.err, "luxmon: INT line GPIO 4 (sysfs GPIO 4, no Raspberry Pi GPIO chip found): "
                     "no /sys/class/gpio (a kernel without sysfs GPIO)\n");
    // rfind with position 0 can match only at the start, so this tests for a prefix: each logged
    // line must be an attempt to open a file.
    for (const std::string &l : c.log)
        EXPECT_EQ(l.rfind("G open ", 0), 0u) << l;
}

TEST(DevGpio, ValueFileReadsTheIntLine)
{
    machine();
    GPIO_Config();
    luxbench::take_log();
    // Idle sensor: INT released, the file reads "1\n".
    EXPECT_EQ(DEV_Digital_Read(4), 1);
    EXPECT_EQ(luxbench::take_log(), Log{"G gpio4/value -> \"1\\n\""});

    // Powered with the threshold interrupt enabled and both thresholds at
    // their power-up 0: the first integration (100 ms at the reset time
    // code) lands outside and pulls INT low.
    bound_bus();
    I2C_Write_Byte(0xA0, 0x93);
    // Well past the 100 ms integration. This is the usleep defined above, so the wait is real.
    usleep(250000);
    EXPECT_EQ(SYSFS_GPIO_Read(4), 0);
    EXPECT_EQ(luxbench::take_log(), (Log{"W A0 93", "G gpio4/value -> \"0\\n\""}));
}

struct LineCase {
    int line;
    bool export_attempted; // the number fits the export buffer
};

class DevGpioLineNumbers : public ::testing::TestWithParam<LineCase> {};

TEST_P(DevGpioLineNumbers, RefusedOrBoundedWithoutOverrun)
{
    const int line = GetParam().line;
    machine();
    const std::string n = std::to_string(line);
    if (GetParam().export_attempted) {
        // The kernel refuses a line it does not have.
        EXPECT_EQ(SYSFS_GPIO_Export(line), -1);
        EXPECT_EQ(SYSFS_GPIO_Unexport(line), -1);
        EXPECT_EQ(luxbench::take_log(),
                  (Log{"G export \"" + n + "\" EINVAL", "G unexport \"" + n + "\" EINVAL"}));
    } else {
        // Both calls must give up before they touch a file, which is why the log stays empty.
        EXPECT_EQ(SYSFS_GPIO_Export(line), -1);
        EXPECT_EQ(SYSFS_GPIO_Unexport(line), -1);
        EXPECT_EQ(luxbench::take_log(), Log{});
    }
    // These three are tried for both groups, since they do not depend on a successful export.
    EXPECT_EQ(SYSFS_GPIO_Direction(line, 1), -1);
    EXPECT_EQ(SYSFS_GPIO_Read(line), -1);
    EXPECT_EQ(SYSFS_GPIO_Write(line, 1), -1);
    // The per-line paths fit their buffer whatever the number: they reach the
    // file system whole and find no such line.
    EXPECT_EQ(luxbench::take_log(),
              (Log{"G open gpio" + n + "/direction ENOENT", "G open gpio" + n + "/value ENOENT",
                   "G open gpio" + n + "/value ENOENT"}));
    EXPECT_FALSE(luxbench::line_exported(4));
}

// 999 and 1000 sit on either side of the limit. -1 is shorter than 999 but is refused as well, so
// length alone does not decide. INT_MIN gives the longest text, eleven characters.
INSTANTIATE_TEST_SUITE_P(Lines, DevGpioLineNumbers,
                         ::testing::Values(LineCase{999, true}, LineCase{1000, false},
                                           LineCase{-1, false}, LineCase{INT_MAX, false},
                                           LineCase{INT_MIN, false}),
                         [](const auto &info) {
                             int l = info.param.line;
                             // A minus sign is not allowed in a test name. Widening before the
                             // negation matters for INT_MIN, whose positive counterpart does not
                             // fit an int: it becomes minus2147483648.
                             return l < 0 ? "minus" + std::to_string(-(long long)l)
                                          : std::to_string(l);
                         });

TEST(DevGpio, DigitalAccessOnWideLineNumbers)
{
    machine();
    // UWORD lines above 999 reach the per-line files only.
    DEV_GPIO_Mode(1000, 0);
    EXPECT_EQ(DEV_Digital_Read(65535), 255);
    // There is no export line for 1000, because that step refuses the number before opening
    // anything, yet the direction file is still tried.
    EXPECT_EQ(luxbench::take_log(),
              (Log{"G open gpio1000/direction ENOENT", "G open gpio65535/value ENOENT"}));
}
