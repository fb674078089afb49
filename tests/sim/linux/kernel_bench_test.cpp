// The bench's own entry points: every C library variant a plain or a
// fortified build may call reaches the simulated machine, and other paths
// reach the real one.
#include "bad_pages.h"
#include "kernel_api.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

extern "C" {
// The checked forms a fortified build calls; not declared without fortification.
int __open_2(const char *, int);
int __open64_2(const char *, int);
int __openat_2(int, const char *, int);
int __openat64_2(int, const char *, int);
ssize_t __read_chk(int, void *, size_t, size_t);
}

namespace {

using Log = std::vector<std::string>;

void machine(const std::string &faults = "")
{
    std::string error;
    ASSERT_TRUE(luxbench::reset("steady", faults, "", &error)) << error;
}

struct OpenVariant {
    const char *name;
    std::function<int(const char *, int)> open;
};

void PrintTo(const OpenVariant &v, std::ostream *os)
{
    *os << v.name;
}

const OpenVariant kOpens[] = {
    {"open", [](const char *p, int f) { return open(p, f); }},
    {"open64", [](const char *p, int f) { return open64(p, f); }},
    {"openat", [](const char *p, int f) { return openat(AT_FDCWD, p, f); }},
    {"openat64", [](const char *p, int f) { return openat64(AT_FDCWD, p, f); }},
    {"open_2", [](const char *p, int f) { return __open_2(p, f); }},
    {"open64_2", [](const char *p, int f) { return __open64_2(p, f); }},
    {"openat_2", [](const char *p, int f) { return __openat_2(AT_FDCWD, p, f); }},
    {"openat64_2", [](const char *p, int f) { return __openat64_2(AT_FDCWD, p, f); }},
};

class BenchOpen : public ::testing::TestWithParam<OpenVariant> {};

} // namespace

TEST_P(BenchOpen, ReachesTheBusAndTheGpioFiles)
{
    machine();
    const auto &open_fn = GetParam().open;
    int bus = open_fn("/dev/i2c-1", O_RDWR);
    ASSERT_GE(bus, 0);
    ASSERT_EQ(ioctl(bus, I2C_SLAVE, 0x29), 0);
    uint8_t cmd = 0xB2, id = 0;
    EXPECT_EQ(write(bus, &cmd, 1), 1);
    EXPECT_EQ(read(bus, &id, 1), 1);
    EXPECT_EQ(id, 0x50);
    EXPECT_EQ(close(bus), 0);

    int exp = open_fn("/sys/class/gpio/export", O_WRONLY);
    ASSERT_GE(exp, 0);
    EXPECT_EQ(write(exp, "4", 1), 1);
    close(exp);
    EXPECT_TRUE(luxbench::line_exported(4));
    EXPECT_EQ(luxbench::take_log(), (Log{"O /dev/i2c-1 d1", "S d1 29", "W B2", "R B2 1 -> 50",
                                         "C d1", "G export \"4\""}));
}

INSTANTIATE_TEST_SUITE_P(Variants, BenchOpen, ::testing::ValuesIn(kOpens),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BenchRead, CheckedReadReachesTheBus)
{
    machine();
    int bus = open("/dev/i2c-1", O_RDWR);
    ASSERT_GE(bus, 0);
    ASSERT_EQ(ioctl(bus, I2C_SLAVE, 0x29), 0);
    uint8_t cmd = 0xB2, buf[4] = {};
    ASSERT_EQ(write(bus, &cmd, 1), 1);
    EXPECT_EQ(__read_chk(bus, buf, 1, sizeof buf), 1);
    EXPECT_EQ(buf[0], 0x50);
    close(bus);
}

TEST(BenchFiles, FakeDescriptorsAreRealNumbersAndOtherPathsPassThrough)
{
    machine();
    int bus = open("/dev/i2c-1", O_RDWR);
    ASSERT_GE(bus, 0);
    // The number is held by a real descriptor, so nothing else gets it.
    EXPECT_NE(fcntl(bus, F_GETFD), -1);
    int real = open("/dev/zero", O_RDONLY);
    ASSERT_GE(real, 0);
    EXPECT_NE(real, bus);
    char z = 'x';
    EXPECT_EQ(read(real, &z, 1), 1);
    EXPECT_EQ(z, '\0');
    close(real);
    close(bus);
    EXPECT_EQ(fcntl(bus, F_GETFD), -1);
    // Only bus 1 exists on the simulated machine.
    errno = 0;
    EXPECT_EQ(open("/dev/i2c-0", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(luxbench::take_log(), (Log{"O /dev/i2c-1 d1", "C d1", "O /dev/i2c-0 ENOENT"}));
}

TEST(BenchBus, NacksFailLikeTheKernel)
{
    machine();
    int bus = open("/dev/i2c-1", O_RDWR);
    ASSERT_GE(bus, 0);
    // Not bound yet: the messages go to address 0, which nobody answers.
    uint8_t b = 0xB2;
    errno = 0;
    EXPECT_EQ(write(bus, &b, 1), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(ioctl(bus, I2C_SLAVE, 0x80), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(ioctl(bus, I2C_SLAVE, 0x28), 0);
    errno = 0;
    EXPECT_EQ(read(bus, &b, 1), -1);
    EXPECT_EQ(errno, ENXIO);
    close(bus);
    EXPECT_EQ(luxbench::take_log(), (Log{"O /dev/i2c-1 d1", "W B2 NACK ENXIO", "S d1 28",
                                         "R B2 1 NACK ENXIO", "C d1"}));
}

TEST(BenchGpio, SysfsRulesOfTheKernel)
{
    machine();
    int exp = open("/sys/class/gpio/export", O_WRONLY);
    ASSERT_GE(exp, 0);
    EXPECT_EQ(write(exp, "4\n", 2), 2);
    errno = 0;
    EXPECT_EQ(write(exp, "4", 1), -1);
    EXPECT_EQ(errno, EBUSY);
    close(exp);
    // Read-only opens of the write-only attributes are refused.
    EXPECT_EQ(open("/sys/class/gpio/export", O_RDONLY), -1);
    EXPECT_EQ(errno, EACCES);

    int dir = open("/sys/class/gpio/gpio4/direction", O_RDWR);
    ASSERT_GE(dir, 0);
    errno = 0;
    EXPECT_EQ(write(dir, "sideways", 8), -1);
    EXPECT_EQ(errno, EINVAL);
    char text[8] = {};
    EXPECT_EQ(read(dir, text, sizeof text), 3);
    EXPECT_STREQ(text, "in\n");
    close(dir);

    // An input's level is not for writing; a read gives the digit and a line
    // feed, then the end of the file.
    int val = open("/sys/class/gpio/gpio4/value", O_RDWR);
    ASSERT_GE(val, 0);
    EXPECT_EQ(write(val, "1", 1), -1);
    EXPECT_EQ(errno, EPERM);
    char level[4] = {};
    EXPECT_EQ(read(val, level, 3), 2);
    EXPECT_STREQ(level, "1\n");
    EXPECT_EQ(read(val, level, 3), 0);
    close(val);

    int un = open("/sys/class/gpio/unexport", O_WRONLY);
    ASSERT_GE(un, 0);
    EXPECT_EQ(write(un, "4", 1), 1);
    close(un);
    EXPECT_FALSE(luxbench::line_exported(4));
    EXPECT_EQ(open("/sys/class/gpio/gpio4/value", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

namespace {

// A kernel without the legacy numbering: the class folder lists only the
// chip<N> folders; each holds label, ngpio, export and unexport, and its
// export takes an offset on that chip.
struct PerChipCase {
    const char *layout;
    const char *label;
    int ngpio;
    int line; // the header GPIO 4's number inside the kernel
    std::vector<std::string> listing;
};

void PrintTo(const PerChipCase &c, std::ostream *os)
{
    *os << c.layout;
}

class BenchGpioPerChip : public ::testing::TestWithParam<PerChipCase> {};

std::string read_all(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return std::string("open: ") + strerrorname_np(errno);
    char text[64] = {};
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    return got < 0 ? std::string("read: ") + strerrorname_np(errno) : std::string(text);
}

bool write_text(const std::string &path, const std::string &text, int *error)
{
    int fd = open(path.c_str(), O_WRONLY);
    *error = fd < 0 ? errno : 0;
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    *error = ok ? 0 : errno;
    close(fd);
    return ok;
}

} // namespace

TEST_P(BenchGpioPerChip, OnlyTheChipFoldersAndTheirOwnExport)
{
    const PerChipCase &c = GetParam();
    machine();
    std::string error;
    ASSERT_TRUE(luxbench::gpio_layout(c.layout, &error)) << error;
    const std::string gpio = "/sys/class/gpio/";

    int dir = open("/sys/class/gpio", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    alignas(dirent64) char records[1024];
    ssize_t got = getdents64(dir, records, sizeof records);
    close(dir);
    std::vector<std::string> names;
    for (ssize_t at = 0; at < got;) {
        auto *e = reinterpret_cast<const dirent64 *>(records + at);
        names.push_back(e->d_name);
        at += e->d_reclen;
    }
    EXPECT_EQ(names, c.listing);

    int e;
    EXPECT_FALSE(write_text(gpio + "export", "516", &e));
    EXPECT_EQ(e, ENOENT);
    EXPECT_EQ(read_all(gpio + "gpiochip512/label"), "open: ENOENT");
    EXPECT_EQ(read_all(gpio + "chip0/label"), std::string(c.label) + "\n");
    EXPECT_EQ(read_all(gpio + "chip0/ngpio"), std::to_string(c.ngpio) + "\n");
    EXPECT_EQ(read_all(gpio + "chip0/base"), "open: ENOENT");

    EXPECT_FALSE(write_text(gpio + "chip0/export", std::to_string(c.ngpio), &e));
    EXPECT_EQ(e, EINVAL); // an offset the chip does not have
    EXPECT_EQ(read_all(gpio + "chip0/gpio4/value"), "open: ENOENT");
    EXPECT_TRUE(write_text(gpio + "chip0/export", "4", &e)) << strerrorname_np(e);
    EXPECT_TRUE(luxbench::line_exported(c.line));
    EXPECT_FALSE(write_text(gpio + "chip0/export", "4\n", &e));
    EXPECT_EQ(e, EBUSY);
    EXPECT_EQ(read_all(gpio + "chip0/gpio4/direction"), "in\n");
    EXPECT_EQ(read_all(gpio + "chip0/gpio4/value"), "1\n");
    // The line has no folder of the legacy numbering.
    EXPECT_EQ(read_all(gpio + "gpio" + std::to_string(c.line) + "/value"), "open: ENOENT");
    EXPECT_TRUE(write_text(gpio + "chip0/unexport", "4", &e));
    EXPECT_FALSE(luxbench::line_exported(c.line));
    EXPECT_EQ(read_all(gpio + "chip0/gpio4/value"), "open: ENOENT");
    EXPECT_EQ(luxbench::take_log(),
              (Log{"G open export ENOENT",
                   "G chip0/export \"" + std::to_string(c.ngpio) + "\" EINVAL",
                   "G open chip0/gpio4/value ENOENT", "G chip0/export \"4\"",
                   "G chip0/export \"4\\n\" EBUSY", "G chip0/gpio4/direction -> \"in\\n\"",
                   "G chip0/gpio4/value -> \"1\\n\"",
                   "G open gpio" + std::to_string(c.line) + "/value ENOENT",
                   "G chip0/unexport \"4\"", "G open chip0/gpio4/value ENOENT"}));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BenchGpioPerChip,
    ::testing::Values(
        PerChipCase{"pi4-nolegacy", "pinctrl-bcm2711", 58, 516, {".", "..", "chip0", "chip1"}},
        PerChipCase{"pi5-nolegacy", "pinctrl-rp1", 54, 575,
                    {".", "..", "chip10", "chip11", "chip12", "chip13", "chip0"}}),
    [](const auto &info) { return info.param.layout == std::string("pi4-nolegacy") ? "Pi4" : "Pi5"; });

namespace {

using testkit::BadPages;
using testkit::null_buffer;

// A bad buffer or argument gets -1 and EFAULT, as from the kernel's
// copy_from_user/copy_to_user, and the program goes on. A write's bytes are
// taken before the bus sees anything; a read's are handed over after the
// bus read. Messages over 8192 bytes are cut to 8192, as i2c-dev does.
struct BadPointer {
    const char *name;
    std::function<long(int bus, const BadPages &pg)> call;
    long result;
    int error; // 0: no errno expected
    Log after; // the trace after the bind
};

void PrintTo(const BadPointer &c, std::ostream *os)
{
    *os << c.name;
}

std::string zeros_after(const char *head, size_t n)
{
    std::string s = head;
    for (size_t i = 0; i < n; i++)
        s += " 00";
    return s;
}

const BadPointer kBadPointers[] = {
    {"ReadIntoNull", [](int b, const BadPages &) { return read(b, null_buffer, 1); }, -1, EFAULT,
     {"W B2", "R B2 1 -> 50 EFAULT"}},
    {"ReadIntoUnmapped", [](int b, const BadPages &p) { return read(b, p.none, 1); }, -1, EFAULT,
     {"W B2", "R B2 1 -> 50 EFAULT"}},
    {"ReadIntoReadOnly", [](int b, const BadPages &p) { return read(b, p.ro, 1); }, -1, EFAULT,
     {"W B2", "R B2 1 -> 50 EFAULT"}},
    {"ReadAcrossTheEndOfAMapping",
     [](int b, const BadPages &p) { return read(b, p.rw + p.size - 1, 2); }, -1, EFAULT,
     {"W B2", "R B2 2 -> 50 00 EFAULT"}},
    {"WriteFromNull", [](int b, const BadPages &) { return write(b, null_buffer, 2); }, -1, EFAULT,
     {"W B2", "W EFAULT"}},
    {"WriteFromUnmapped", [](int b, const BadPages &p) { return write(b, p.none, 2); }, -1, EFAULT,
     {"W B2", "W EFAULT"}},
    {"WriteAcrossTheEndOfAMapping",
     [](int b, const BadPages &p) { return write(b, p.rw + p.size - 1, 2); }, -1, EFAULT,
     {"W B2", "W EFAULT"}},
    {"WriteFromReadOnly", [](int b, const BadPages &p) { return write(b, p.ro, 1); }, 1, 0,
     {"W B2", "W 00"}},
    {"FuncsIntoNull", [](int b, const BadPages &) { return long(ioctl(b, I2C_FUNCS, null_buffer)); }, -1,
     EFAULT, {"W B2"}},
    {"FuncsIntoReadOnly", [](int b, const BadPages &p) { return long(ioctl(b, I2C_FUNCS, p.ro)); },
     -1, EFAULT, {"W B2"}},
    {"WriteOver8192IsCut",
     [](int b, const BadPages &) {
         std::vector<uint8_t> big(9000, 0);
         big[0] = 0xA0;
         return write(b, big.data(), big.size());
     },
     8192, 0, {"W B2", zeros_after("W A0", 8191)}},
    {"ReadOver8192IsCut",
     [](int b, const BadPages &) {
         std::vector<uint8_t> big(9000, 0xEE);
         long n = read(b, big.data(), big.size());
         // The bytes past the cut are left alone.
         return n == 8192 && big[8192] == 0xEE && big[8999] == 0xEE ? n : -2;
     },
     8192, 0, {"W B2"}},
};

class BenchBadPointer : public ::testing::TestWithParam<BadPointer> {};

} // namespace

TEST_P(BenchBadPointer, FailsWithEfaultAndTheProgramGoesOn)
{
    const BadPointer &c = GetParam();
    BadPages pages;
    ASSERT_NE(pages.rw, nullptr);
    machine();
    int bus = open("/dev/i2c-1", O_RDWR);
    ASSERT_GE(bus, 0);
    ASSERT_EQ(ioctl(bus, I2C_SLAVE, 0x29), 0);
    const uint8_t id = 0xB2; // the ID register: a read gives 50
    ASSERT_EQ(write(bus, &id, 1), 1);
    errno = 0;
    EXPECT_EQ(c.call(bus, pages), c.result);
    if (c.error) {
        EXPECT_EQ(errno, c.error);
    }
    close(bus);
    Log want = {"O /dev/i2c-1 d1", "S d1 29"};
    want.insert(want.end(), c.after.begin(), c.after.end());
    want.push_back("C d1");
    Log got = luxbench::take_log();
    // The long read's listing is checked by its head: 8192 register bytes.
    if (std::string(c.name) == "ReadOver8192IsCut" && got.size() == want.size() + 1 &&
        got[3].rfind("R B2 8192 -> 50 ", 0) == 0)
        got.erase(got.begin() + 3);
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, BenchBadPointer, ::testing::ValuesIn(kBadPointers),
                         [](const auto &info) { return std::string(info.param.name); });

// The sysfs files copy as the kernel does too: nothing changes on a bad
// buffer.
TEST(BenchGpio, BadBuffersFailWithEfault)
{
    BadPages pages;
    ASSERT_NE(pages.rw, nullptr);
    machine();
    int exp = open("/sys/class/gpio/export", O_WRONLY);
    ASSERT_GE(exp, 0);
    errno = 0;
    EXPECT_EQ(write(exp, null_buffer, 2), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_FALSE(luxbench::line_exported(4));
    EXPECT_EQ(write(exp, "4", 1), 1);
    close(exp);
    int val = open("/sys/class/gpio/gpio4/value", O_RDONLY);
    ASSERT_GE(val, 0);
    errno = 0;
    EXPECT_EQ(read(val, pages.ro, 2), -1);
    EXPECT_EQ(errno, EFAULT);
    char level[4] = {};
    EXPECT_EQ(read(val, level, 3), 2); // the failed read moved nothing on
    EXPECT_STREQ(level, "1\n");
    close(val);
    int dir = open("/sys/class/gpio", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    errno = 0;
    EXPECT_EQ(getdents64(dir, pages.none, pages.size), -1);
    EXPECT_EQ(errno, EFAULT);
    close(dir);
    EXPECT_EQ(luxbench::take_log(), (Log{"G export \"4\"", "G gpio4/value EFAULT",
                                         "G gpio4/value -> \"1\\n\""}));
}

namespace {

volatile sig_atomic_t sigints = 0;

void count_sigint(int)
{
    sigints = sigints + 1;
}

} // namespace

// Instants given more than once each fire once; the largest cycle count is
// one the bench never reaches (it once wrapped to "right away").
TEST(BenchSigint, EachInstantOnceAndNoWrap)
{
    std::string error;
    ASSERT_TRUE(luxbench::reset("steady", "", "transfer=2,transfer=4,transfer=2,"
                                "cycles=18446744073709551615", &error))
        << error;
    auto old = signal(SIGINT, count_sigint);
    sigints = 0;
    int bus = open("/dev/i2c-1", O_RDWR);
    ASSERT_GE(bus, 0);
    ASSERT_EQ(ioctl(bus, I2C_SLAVE, 0x29), 0);
    uint8_t cmd = 0xB2;
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(write(bus, &cmd, 1), 1);
    close(bus);
    signal(SIGINT, old);
    EXPECT_EQ(sigints, 2);
    EXPECT_EQ(luxbench::take_log(),
              (Log{"O /dev/i2c-1 d1", "S d1 29", "W B2", "W B2", "SIGINT transfer 2", "W B2",
                   "W B2", "SIGINT transfer 4", "W B2", "C d1"}));
}

// cycles=N counts the writes the program makes, answered or not: with the
// sensor gone from the first transfer on, cycles=0 fires at the transfer
// after start-up's power-down and cycles=1 at the one after the cycle's.
TEST(BenchSigint, CyclesCountWritesTheSensorNeverSaw)
{
    std::string error;
    ASSERT_TRUE(luxbench::reset("steady", "vanish@1-", "cycles=1,cycles=0", &error)) << error;
    auto old = signal(SIGINT, count_sigint);
    sigints = 0;
    int bus = open("/dev/i2c-1", O_RDWR);
    ASSERT_GE(bus, 0);
    ASSERT_EQ(ioctl(bus, I2C_SLAVE, 0x29), 0);
    // Persistence, power-down; interrupt clear, power-down, a window byte,
    // power-down; then one more.
    const std::vector<std::vector<uint8_t>> writes = {{0xAC, 0x01}, {0xA0, 0x00}, {0xE7, 0x13}, {0xA0, 0x00},
                                                      {0xA4, 0x11}, {0xA0, 0x00}, {0xB2}};
    for (const auto &w : writes)
        EXPECT_EQ(write(bus, w.data(), w.size()), -1);
    close(bus);
    signal(SIGINT, old);
    EXPECT_EQ(sigints, 2);
    EXPECT_EQ(luxbench::take_log(),
              (Log{"O /dev/i2c-1 d1", "S d1 29", "W AC 01 NACK ENXIO", "W A0 00 NACK ENXIO", "SIGINT cycles 0",
                   "W E7 13 NACK ENXIO", "W A0 00 NACK ENXIO", "W A4 11 NACK ENXIO", "W A0 00 NACK ENXIO",
                   "SIGINT cycles 1", "W B2 NACK ENXIO", "C d1"}));
}
