// The SPI back-end (dev_hardware_SPI) and the SPI part of DEV_Config against
// the bench's simulated /dev/spidev0.0, linked into this process.
#include "DEV_Config.h"
#include "bad_pages.h"
#include "dev_hardware_SPI.h"
#include "in_child.h"
#include "kernel_api.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using Log = std::vector<std::string>;
using testkit::Child;

// The flag as the child leaves it, added to the child's log at its exit.
static Log dev_spi_at_exit()
{
    return {"DEV_SPI=" + std::to_string(DEV_SPI)};
}

static Child in_child(const std::function<void()> &body)
{
    return testkit::in_child(body, dev_spi_at_exit);
}

namespace {

const char *const kDevice = "/dev/spidev0.0";

// What begin() asks of a device that accepts everything and has 8-bit words:
// the word size, SPI mode 0, chip select active low, LSB first, 2 MHz.
const Log kBeginLog = {
    "O /dev/spidev0.0 d1",
    "WR_BITS_PER_WORD d1 8",
    "RD_BITS_PER_WORD d1 -> 8",
    "WR_MODE d1 00",
    "WR_MODE d1 00",
    "WR_MODE d1 08",
    "WR_MAX_SPEED_HZ d1 2000000",
    "RD_MAX_SPEED_HZ d1 -> 2000000",
};

// A fresh simulated machine, and the back-end's visible state as at process
// start. A device an earlier test left open is closed first.
void machine(const std::string &faults = "", const std::string &answer = "")
{
    DEV_HARDWARE_SPI_end();
    std::string error;
    ASSERT_TRUE(luxbench::reset("steady", faults, "", &error)) << error;
    ASSERT_TRUE(luxbench::spi_answer(answer, &error)) << error;
    hardware_SPI = {};
    tr = {};
    DEV_SPI = 0;
    DEV_I2C = 0;
}

// Opened with the defaults, log cleared.
void opened(const std::string &faults = "", const std::string &answer = "")
{
    machine(faults, answer);
    DEV_HARDWARE_SPI_begin(kDevice);
    ASSERT_EQ(hardware_SPI.mode, 0x08);
    luxbench::take_log();
}

bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// The mode bytes sent since the log was last taken ("0A", "08 EINVAL").
std::vector<std::string> modes_sent()
{
    std::vector<std::string> sent;
    const std::string prefix = "WR_MODE d1 ";
    for (const std::string &l : luxbench::take_log())
        if (l.rfind(prefix, 0) == 0)
            sent.push_back(l.substr(prefix.size()));
    return sent;
}

// Every operation that needs an open device, with the result it must give
// without one; what differs is returned.
std::string calls_without_a_device()
{
    std::string wrong;
    auto expect = [&](const char *what, int got, int want) {
        if (got != want)
            wrong += std::string(what) + " gave " + std::to_string(got) + "; ";
    };
    uint8_t buf[2] = {0x12, 0x34};
    expect("setSpeed", DEV_HARDWARE_SPI_setSpeed(1000000), -1);
    expect("Mode", DEV_HARDWARE_SPI_Mode(1), -1);
    expect("CSEN", DEV_HARDWARE_SPI_CSEN(1), -1);
    expect("ChipSelect", DEV_HARDWARE_SPI_ChipSelect(1), -1);
    expect("SetBitOrder", DEV_HARDWARE_SPI_SetBitOrder(0), -1);
    expect("SetBusMode", DEV_HARDWARE_SPI_SetBusMode(0), -1);
    expect("TransferByte", DEV_HARDWARE_SPI_TransferByte(0xA5), 0);
    expect("Transfer", DEV_HARDWARE_SPI_Transfer(buf, 2), -1);
    if (buf[0] != 0x12 || buf[1] != 0x34)
        wrong += "Transfer touched the buffer; ";
    // Without a device, end only clears the recorded mode.
    hardware_SPI.mode = 0x5A;
    DEV_HARDWARE_SPI_end();
    expect("mode after end", hardware_SPI.mode, 0);
    return wrong;
}

} // namespace

// ---------------------------------------------------------------- opening

TEST(SpiBegin, DefaultsAndTheRequestsThatSetThem)
{
    machine("", "5A");
    // Left-overs that begin must overwrite.
    hardware_SPI.speed = 1;
    hardware_SPI.delay = 50;
    tr.delay_usecs = 50;
    tr.speed_hz = 1;
    DEV_HARDWARE_SPI_begin(kDevice);
    EXPECT_EQ(luxbench::take_log(), kBeginLog);
    EXPECT_TRUE(is_open(hardware_SPI.fd));
    EXPECT_EQ(hardware_SPI.mode, 0x08);
    EXPECT_EQ(hardware_SPI.speed, 2000000u);
    EXPECT_EQ(hardware_SPI.delay, 0);
    EXPECT_EQ(tr.speed_hz, 2000000u);
    EXPECT_EQ(tr.delay_usecs, 0);
    EXPECT_EQ(tr.bits_per_word, 8);
    // A transfer hands the kernel exactly these fields, the rest 0.
    EXPECT_EQ(DEV_HARDWARE_SPI_TransferByte(0x01), 0x5A);
    EXPECT_EQ(luxbench::take_log(),
              Log{"MESSAGE d1 len=1 speed_hz=2000000 delay_usecs=0 bits_per_word=8 [01] -> [5A]"});
}

TEST(SpiBegin, WordSizeIsTheOneTheDeviceReports)
{
    // A controller with 16-bit words only refuses the 8 asked for and reports
    // 16. In a child: the back-end keeps the word size it read back.
    machine("spi-bits=16");
    Child c = in_child([] {
        DEV_HARDWARE_SPI_begin(kDevice);
        exit(tr.bits_per_word);
    });
    EXPECT_EQ(c.status, 16);
    ASSERT_GE(c.log.size(), 3u);
    EXPECT_EQ(Log(c.log.begin() + 1, c.log.begin() + 3),
              (Log{"WR_BITS_PER_WORD d1 8 EINVAL", "RD_BITS_PER_WORD d1 -> 16"}));
}

TEST(SpiBegin, BeginSetUsesTheGivenModeAndClockAndLeavesTheWordSize)
{
    machine();
    hardware_SPI.mode = 0x5F; // cleared before the open
    DEV_HARDWARE_SPI_beginSet(kDevice, 3, 1000000);
    EXPECT_EQ(luxbench::take_log(),
              (Log{"O /dev/spidev0.0 d1", "WR_BITS_PER_WORD d1 8", "RD_BITS_PER_WORD d1 -> 8",
                   "WR_MODE d1 03", "WR_MODE d1 03", "WR_MAX_SPEED_HZ d1 1000000",
                   "RD_MAX_SPEED_HZ d1 -> 1000000"}));
    EXPECT_EQ(hardware_SPI.mode, 0x03);
    EXPECT_EQ(hardware_SPI.speed, 1000000u);
    EXPECT_EQ(tr.speed_hz, 1000000u);
    // Still 0 from process start: the device's own word size applies.
    EXPECT_EQ(tr.bits_per_word, 0);
}

TEST(SpiBegin, ARepeatedBeginKeepsTheEarlierDescriptorOpen)
{
    machine();
    DEV_HARDWARE_SPI_begin(kDevice);
    int first = hardware_SPI.fd;
    DEV_HARDWARE_SPI_begin(kDevice);
    int second = hardware_SPI.fd;
    EXPECT_NE(first, second);
    DEV_HARDWARE_SPI_end();
    EXPECT_TRUE(is_open(first));
    EXPECT_FALSE(is_open(second));
    Log log = luxbench::take_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "C d1"), 0);
    EXPECT_EQ(log.back(), "C d2");
    ::close(first);
}

// ---------------------------------------------------------------- mode setters

namespace {

struct Step {
    int (*call)(int);
    int arg;
    int result;
};

int Mode(int a) { return DEV_HARDWARE_SPI_Mode(uint32_t(a)); }
int CSEN(int a) { return DEV_HARDWARE_SPI_CSEN(a); }
int ChipSelect(int a) { return DEV_HARDWARE_SPI_ChipSelect(a); }
int BitOrder(int a) { return DEV_HARDWARE_SPI_SetBitOrder(a); }
int BusMode(int a) { return DEV_HARDWARE_SPI_SetBusMode(a); }

struct SetterCase {
    const char *name;
    const char *faults;
    std::vector<Step> steps; // after begin, whose mode is 0x08
    uint16_t mode;
    std::vector<std::string> sent; // one mode write per step
};

void PrintTo(const SetterCase &c, std::ostream *os)
{
    *os << c.name;
}

class SpiModeSetters : public ::testing::TestWithParam<SetterCase> {};

} // namespace

TEST_P(SpiModeSetters, RecordTheFlagsAndSendTheLowByte)
{
    const SetterCase &c = GetParam();
    opened(c.faults);
    for (const Step &s : c.steps)
        EXPECT_EQ(s.call(s.arg), s.result) << "argument " << s.arg;
    EXPECT_EQ(hardware_SPI.mode, c.mode);
    EXPECT_EQ(modes_sent(), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpiModeSetters,
    ::testing::Values(
        SetterCase{"Mode2", "", {{Mode, 2, 1}}, 0x0A, {"0A"}},
        // The argument goes in unmasked: 5 is CPHA and CS_HIGH.
        SetterCase{"Mode5", "", {{Mode, 5, 1}}, 0x0D, {"0D"}},
        SetterCase{"ModeKeepsBitsTwoToSeven", "", {{BusMode, 0, 1}, {Mode, 3, 1}}, 0x1B,
                   {"18", "1B"}},
        // All 16 bits are recorded; the device gets the low byte.
        SetterCase{"ModeWiderThanAByte", "", {{Mode, 0x1FF, 1}}, 0x1FF, {"FF"}},
        SetterCase{"ChipSelect2ChangesNothingButStillSends", "", {{ChipSelect, 2, 1}}, 0x08,
                   {"08"}},
        SetterCase{"ChipSelect3AfterActiveHighKeepsBoth", "",
                   {{ChipSelect, 1, 1}, {ChipSelect, 3, 1}}, 0x4C, {"0C", "4C"}},
        SetterCase{"ChipSelect1ClearsNoCs", "", {{CSEN, 1, 1}, {ChipSelect, 1, 1}}, 0x0C,
                   {"48", "0C"}},
        SetterCase{"ChipSelect0ClearsBoth", "",
                   {{ChipSelect, 1, 1}, {ChipSelect, 3, 1}, {ChipSelect, 0, 1}}, 0x08,
                   {"0C", "4C", "08"}},
        SetterCase{"Csen1SetsNoCs", "", {{CSEN, 1, 1}}, 0x48, {"48"}},
        SetterCase{"Csen0ClearsNoCs", "", {{CSEN, 1, 1}, {CSEN, 0, 1}}, 0x08, {"48", "08"}},
        SetterCase{"Csen7ClearsNoCs", "", {{CSEN, 1, 1}, {CSEN, 7, 1}}, 0x08, {"48", "08"}},
        SetterCase{"BusMode", "", {{BusMode, 0, 1}, {BusMode, 2, 1}, {BusMode, 1, 1}}, 0x08,
                   {"18", "18", "08"}},
        SetterCase{"BitOrder", "", {{BitOrder, 1, 1}, {BitOrder, 5, 1}, {BitOrder, 0, 1}}, 0x08,
                   {"00", "00", "08"}},
        // Begin's LSB-first request was refused but recorded, so every mode
        // write carries the bit and is refused too, until MSB first is set.
        SetterCase{"LsbFirstRefused",
                   "spi-no-lsb",
                   {{BitOrder, 0, -1}, {Mode, 2, -1}, {BitOrder, 1, 1}},
                   0x02,
                   {"08 EINVAL", "0A EINVAL", "02"}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- clock

namespace {

struct SpeedCase {
    const char *name;
    const char *faults;
    uint32_t hz;
    int result;
    Log requests;
    uint32_t in_effect; // speed, speed_hz and the next transfer's clock
};

void PrintTo(const SpeedCase &c, std::ostream *os)
{
    *os << c.name;
}

class SpiSetSpeed : public ::testing::TestWithParam<SpeedCase> {};

} // namespace

TEST_P(SpiSetSpeed, RefusalRollsBackAndTheNextTransferKeepsTheOldClock)
{
    const SpeedCase &c = GetParam();
    opened(c.faults);
    EXPECT_EQ(DEV_HARDWARE_SPI_setSpeed(c.hz), c.result);
    EXPECT_EQ(luxbench::take_log(), c.requests);
    EXPECT_EQ(hardware_SPI.speed, c.in_effect);
    EXPECT_EQ(tr.speed_hz, c.in_effect);
    DEV_HARDWARE_SPI_TransferByte(0x5A);
    EXPECT_EQ(luxbench::take_log(),
              Log{"MESSAGE d1 len=1 speed_hz=" + std::to_string(c.in_effect) +
                  " delay_usecs=0 bits_per_word=8 [5A] -> [5A]"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpiSetSpeed,
    ::testing::Values(
        SpeedCase{"Accepted", "", 1000000, 1,
                  {"WR_MAX_SPEED_HZ d1 1000000", "RD_MAX_SPEED_HZ d1 -> 1000000"}, 1000000},
        SpeedCase{"AboveTheLimit", "spi-max-hz=4000000", 8000000, -1,
                  {"WR_MAX_SPEED_HZ d1 8000000 EINVAL"}, 2000000},
        SpeedCase{"RefusedValue", "spi-refuse-hz=3000000", 3000000, -1,
                  {"WR_MAX_SPEED_HZ d1 3000000 EINVAL"}, 2000000},
        SpeedCase{"ZeroHz", "", 0, -1, {"WR_MAX_SPEED_HZ d1 0 EINVAL"}, 2000000}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- transfers

namespace {

struct TransferCase {
    const char *name;
    const char *faults;
    const char *answer;
    uint32_t len;
    int result;
    std::array<uint8_t, 3> after; // the buffer began as 01 02 03
    std::string line;
};

void PrintTo(const TransferCase &c, std::ostream *os)
{
    *os << c.name;
}

class SpiTransfer : public ::testing::TestWithParam<TransferCase> {};

// The trace line of one transfer at begin's settings.
std::string record(uint32_t len, const std::string &bytes)
{
    return "MESSAGE d1 len=" + std::to_string(len) +
           " speed_hz=2000000 delay_usecs=0 bits_per_word=8 " + bytes;
}

} // namespace

TEST_P(SpiTransfer, InPlaceFullDuplex)
{
    const TransferCase &c = GetParam();
    opened(c.faults, c.answer);
    std::array<uint8_t, 3> buf = {0x01, 0x02, 0x03};
    EXPECT_EQ(DEV_HARDWARE_SPI_Transfer(buf.data(), c.len), c.result);
    EXPECT_EQ(buf, c.after);
    EXPECT_EQ(luxbench::take_log(), Log{c.line});
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpiTransfer,
    ::testing::Values(
        TransferCase{"ThreeBytes", "", "AA BB CC", 3, 1, {0xAA, 0xBB, 0xCC},
                     record(3, "[01 02 03] -> [AA BB CC]")},
        // The kernel moves nothing and says so with 0.
        TransferCase{"ZeroLength", "", "AA BB CC", 0, -1, {0x01, 0x02, 0x03},
                     record(0, "[] -> []")},
        TransferCase{"Failing", "spi-eio", "AA BB CC", 3, -1, {0x01, 0x02, 0x03},
                     record(3, "[01 02 03] FAULT EIO")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SpiTransferByte, ReturnsTheByteClockedIn)
{
    opened("", "5A");
    EXPECT_EQ(DEV_HARDWARE_SPI_TransferByte(0xA5), 0x5A);
    EXPECT_EQ(luxbench::take_log(), Log{record(1, "[A5] -> [5A]")});
}

TEST(SpiTransferByte, AFailedTransferReadsZero)
{
    opened("spi-eio", "5A");
    EXPECT_EQ(DEV_HARDWARE_SPI_TransferByte(0xA5), 0);
    EXPECT_EQ(luxbench::take_log(), Log{record(1, "[A5] FAULT EIO")});
}

TEST(SpiTransfer, ThreeWireBusRefusesFullDuplex)
{
    // One shared data line carries one direction per transfer; the back-end
    // always asks for both.
    opened("", "5A");
    ASSERT_EQ(DEV_HARDWARE_SPI_SetBusMode(0), 1);
    luxbench::take_log();
    EXPECT_EQ(DEV_HARDWARE_SPI_TransferByte(0xA5), 0);
    EXPECT_EQ(luxbench::take_log(), Log{record(1, "[A5] EINVAL")});
}

TEST(SpiDevConfig, WriteByteAndWriteNByteAreOneTransferEach)
{
    opened("", "5A 6B 7C");
    DEV_SPI_WriteByte(0x11);
    UBYTE buf[2] = {0x22, 0x33};
    DEV_SPI_Write_nByte(buf, 2);
    EXPECT_EQ(buf[0], 0x6B);
    EXPECT_EQ(buf[1], 0x7C);
    EXPECT_EQ(luxbench::take_log(),
              (Log{record(1, "[11] -> [5A]"), record(2, "[22 33] -> [6B 7C]")}));
}

// ---------------------------------------------------------------- order of calls

TEST(SpiOrder, AfterEndNothingReachesTheClosedNumber)
{
    opened();
    int closed = hardware_SPI.fd;
    DEV_HARDWARE_SPI_end();
    EXPECT_EQ(luxbench::take_log(), Log{"C d1"});
    EXPECT_EQ(hardware_SPI.mode, 0);
    EXPECT_EQ(hardware_SPI.fd, closed); // the number is kept
    // Another device now has that number; nothing may reach it.
    int other = ::open(kDevice, O_RDWR);
    ASSERT_EQ(other, closed);
    luxbench::take_log();
    EXPECT_EQ(calls_without_a_device(), "");
    EXPECT_EQ(luxbench::take_log(), Log{});
    EXPECT_TRUE(is_open(other));
    ::close(other);
}

namespace {

[[noreturn]] void before_the_first_open()
{
    std::string error;
    if (!luxbench::reset("steady", "", "", &error))
        exit(2);
    // Descriptor 0, which fd names at start, is now a device.
    ::close(0);
    if (::open(kDevice, O_RDWR) != 0)
        exit(3);
    luxbench::take_log();
    std::string wrong = calls_without_a_device();
    for (const std::string &l : luxbench::take_log())
        wrong += "reached the device: " + l + "; ";
    if (!is_open(0))
        wrong += "descriptor 0 closed; ";
    fprintf(stderr, "%s\n", wrong.c_str());
    exit(wrong.empty() ? 0 : 1);
}

} // namespace

TEST(SpiOrder, BeforeTheFirstOpenNothingReachesDescriptorZero)
{
    // A fresh process (re-executed, not forked): the back-end's state as a
    // program starts, with fd 0.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(before_the_first_open(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- DEV_Config

class SpiRelease : public ::testing::TestWithParam<int> {};

TEST_P(SpiRelease, ModuleExitClosesTheDeviceOnlyWhenTheFlagIsSet)
{
    const int flag = GetParam();
    opened();
    DEV_SPI = UBYTE(flag);
    DEV_ModuleExit();
    EXPECT_EQ(luxbench::take_log(), flag ? Log{"C d1"} : Log{});
    EXPECT_EQ(is_open(hardware_SPI.fd), !flag);
    EXPECT_EQ(DEV_SPI, flag); // never cleared
}

INSTANTIATE_TEST_SUITE_P(Flag, SpiRelease, ::testing::Values(0, 1));

TEST(SpiInit, PrintsItsLineAndOpensWithTheDefaults)
{
    machine();
    Child c = in_child([] { DEV_SPI_Init(); });
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "DEV SPI Device\r\n");
    EXPECT_EQ(c.err, "");
    Log want = kBeginLog;
    want.push_back("DEV_SPI=1");
    EXPECT_EQ(c.log, want);
}

TEST(SpiInit, WithoutTheDeviceReportsAndExitsWithOne)
{
    machine("spi-nodev");
    Child c = in_child([] { DEV_SPI_Init(); });
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out, "DEV SPI Device\r\n");
    EXPECT_EQ(c.err, "Failed to open SPI device.\n: No such file or directory\n");
    // The flag was set before the open.
    EXPECT_EQ(c.log, (Log{"O /dev/spidev0.0 ENOENT", "DEV_SPI=1"}));
}

// ---------------------------------------------------------------- the bench

TEST(SpiBench, SpiRequestsOnOtherDescriptorsAreRefusedAndTraced)
{
    machine();
    int bus = ::open("/dev/i2c-1", O_RDWR);
    ASSERT_GE(bus, 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    uint8_t mode = 0;
    errno = 0;
    EXPECT_EQ(ioctl(bus, SPI_IOC_WR_MODE, &mode), -1);
    EXPECT_EQ(errno, ENOTTY);
    errno = 0;
    EXPECT_EQ(ioctl(p[0], SPI_IOC_MESSAGE(1), &tr), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(luxbench::take_log(),
              (Log{"O /dev/i2c-1 d1", "WR_MODE d1 ENOTTY",
                   "MESSAGE(1) fd" + std::to_string(p[0]) + " ENOTTY"}));
    ::close(bus);
    ::close(p[0]);
    ::close(p[1]);
}

namespace {

struct KernelCase {
    const char *name;
    uint32_t mode; // SPI_IOC_WR_MODE32 before the message
    uint8_t bits_per_word;
    uint32_t len;
    long result;
    int error;
    std::string outcome; // end of the message line
};

void PrintTo(const KernelCase &c, std::ostream *os)
{
    *os << c.name;
}

class SpiBenchMessage : public ::testing::TestWithParam<KernelCase> {};

} // namespace

TEST_P(SpiBenchMessage, FollowsTheKernelsRules)
{
    const KernelCase &c = GetParam();
    machine("", "5A");
    int fd = ::open(kDevice, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ioctl(fd, SPI_IOC_WR_MODE32, &c.mode), 0);
    std::vector<uint8_t> buf(c.len, 0x11);
    spi_ioc_transfer x{};
    x.tx_buf = uintptr_t(buf.data());
    x.rx_buf = uintptr_t(buf.data());
    x.len = c.len;
    x.bits_per_word = c.bits_per_word;
    errno = 0;
    EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &x), c.result);
    if (c.result < 0) {
        EXPECT_EQ(errno, c.error);
    }
    Log log = luxbench::take_log();
    ASSERT_FALSE(log.empty());
    const std::string &line = log.back();
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), c.outcome.size())), c.outcome);
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpiBenchMessage,
    ::testing::Values(
        KernelCase{"Answers", 0, 0, 2, 2, 0, "[11 11] -> [5A 00]"},
        KernelCase{"LoopModeEchoes", SPI_LOOP, 0, 2, 2, 0, "[11 11] -> [11 11]"},
        KernelCase{"ThreeWireFullDuplex", SPI_3WIRE, 0, 1, -1, EINVAL, "[11] EINVAL"},
        KernelCase{"HalfAWord", 0, 16, 3, -1, EINVAL, "[11 11 11] EINVAL"},
        KernelCase{"PastTheBounceBuffer", 0, 0, 4097, -1, EMSGSIZE, "[too long] EMSGSIZE"}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

// A bad pointer in a request, in the transfer record or in its buffers gets
// -1 and EFAULT, as from the kernel, and the program goes on. A bad send
// buffer stops the message before anything is clocked; a bad receive buffer
// fails it after the bytes went out.
struct SpiBadPointer {
    const char *name;
    std::function<int(int fd, const testkit::BadPages &pg)> call;
    std::string outcome; // the last trace line
};

void PrintTo(const SpiBadPointer &c, std::ostream *os)
{
    *os << c.name;
}

class SpiBenchBadPointer : public ::testing::TestWithParam<SpiBadPointer> {};

int message(int fd, const void *tx, void *rx, uint32_t len)
{
    spi_ioc_transfer x{};
    x.tx_buf = uintptr_t(tx);
    x.rx_buf = uintptr_t(rx);
    x.len = len;
    return ioctl(fd, SPI_IOC_MESSAGE(1), &x);
}

} // namespace

TEST_P(SpiBenchBadPointer, FailsWithEfault)
{
    const SpiBadPointer &c = GetParam();
    testkit::BadPages pages;
    ASSERT_NE(pages.rw, nullptr);
    machine("", "5A");
    int fd = ::open(kDevice, O_RDWR);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(c.call(fd, pages), -1);
    EXPECT_EQ(errno, EFAULT);
    Log log = luxbench::take_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.outcome);
    // The device is still there for the next request.
    uint8_t bits = 0;
    EXPECT_EQ(ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, &bits), 0);
    EXPECT_EQ(bits, 8);
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpiBenchBadPointer,
    ::testing::Values(
        SpiBadPointer{"ModeFromUnmapped",
                      [](int fd, const testkit::BadPages &p) { return ioctl(fd, SPI_IOC_WR_MODE, p.none); },
                      "WR_MODE d1 EFAULT"},
        SpiBadPointer{"ClockFromUnmapped",
                      [](int fd, const testkit::BadPages &p) {
                          return ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, p.rw + p.size - 2);
                      },
                      "WR_MAX_SPEED_HZ d1 EFAULT"},
        SpiBadPointer{"ModeIntoReadOnly",
                      [](int fd, const testkit::BadPages &p) { return ioctl(fd, SPI_IOC_RD_MODE32, p.ro); },
                      "RD_MODE32 d1 EFAULT"},
        SpiBadPointer{"RecordUnmapped",
                      [](int fd, const testkit::BadPages &p) { return ioctl(fd, SPI_IOC_MESSAGE(1), p.none); },
                      "MESSAGE(1) d1 EFAULT"},
        SpiBadPointer{"SendBufferUnmapped",
                      [](int fd, const testkit::BadPages &p) { return message(fd, p.none, p.rw, 2); },
                      "MESSAGE d1 len=2 speed_hz=0 delay_usecs=0 bits_per_word=0 [?] EFAULT"},
        SpiBadPointer{"ReceiveBufferReadOnly",
                      [](int fd, const testkit::BadPages &p) { return message(fd, p.rw, p.ro, 2); },
                      "MESSAGE d1 len=2 speed_hz=0 delay_usecs=0 bits_per_word=0 [00 00] -> [5A 00] EFAULT"}),
    [](const auto &info) { return std::string(info.param.name); });
