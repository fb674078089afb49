// i2cbackend.o called out of order, as a program that links it may: before
// DEV_HARDWARE_I2C_begin and after DEV_HARDWARE_I2C_end it must touch no
// descriptor, least of all the 0 that the record holds before the first open.
#include "dev_hardware_i2c.h"
#include "in_child.h"
#include "kernel_api.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

using testkit::Child;
using testkit::in_child;
using testkit::Log;

namespace {

// Standard input becomes a pipe whose far end the body can look at; a stray
// write would land in it, a stray read would take from it.
struct StdinPipe {
    int far = -1;
    StdinPipe()
    {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK) != 0)
            exit(90);
        dup2(fds[0], 0);
        close(fds[0]);
        far = fds[1];
        // One byte waiting, for a stray read to take.
        if (write(far, "x", 1) != 1)
            exit(91);
    }
    bool untouched() const
    {
        // The byte is still there and descriptor 0 is still open.
        char c;
        bool open = fcntl(0, F_GETFD) != -1;
        return open && read(0, &c, 1) == 1 && c == 'x';
    }
};

bool transfers_refused()
{
    const char out[2] = {char(0xA0), 0x13};
    char in[2] = {0x55, 0x55};
    errno = 0;
    return DEV_HARDWARE_I2C_write(out, 2) == -1 && DEV_HARDWARE_I2C_read(0xB2, in, 2) == -1 &&
           in[0] == 0x55 && in[1] == 0x55 && errno == 0;
}

struct OutOfOrder {
    const char *name;
    std::function<void()> body; // exits 0 when nothing was touched
    std::string out;
    int status;
    Log log;
};

void PrintTo(const OutOfOrder &c, std::ostream *os)
{
    *os << c.name;
}

class I2cBackendOutOfOrder : public ::testing::TestWithParam<OutOfOrder> {};

TEST_P(I2cBackendOutOfOrder, TouchesNoDescriptor)
{
    const OutOfOrder &c = GetParam();
    std::string error;
    ASSERT_TRUE(luxbench::reset("steady", "", "", &error)) << error;
    Child r = in_child(c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.log, c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, I2cBackendOutOfOrder,
    ::testing::Values(
        OutOfOrder{"EndBeforeBegin",
                   [] {
                       StdinPipe in;
                       DEV_HARDWARE_I2C_end();
                       exit(in.untouched() ? 0 : 1);
                   },
                   "", 0, {}},
        OutOfOrder{"TransfersBeforeBegin",
                   [] {
                       StdinPipe in;
                       bool refused = transfers_refused();
                       exit(refused && in.untouched() ? 0 : 1);
                   },
                   "", 0, {}},
        // A bind with no bus fails as a refused one does, and sends nothing.
        OutOfOrder{"BindBeforeBegin",
                   [] {
                       StdinPipe in;
                       DEV_HARDWARE_I2C_setSlaveAddress(0x29);
                   },
                   "Failed to access bus.\n", 1, {}},
        // After end the record keeps the closed number; a descriptor opened
        // since may have it.
        OutOfOrder{"EverythingAfterEnd",
                   [] {
                       DEV_HARDWARE_I2C_begin("/dev/i2c-1");
                       DEV_HARDWARE_I2C_setSlaveAddress(0x29);
                       DEV_HARDWARE_I2C_end();
                       int fds[2];
                       if (pipe(fds) != 0)
                           exit(90);
                       dup2(fds[0], hardware_i2c.fd);
                       bool refused = transfers_refused();
                       DEV_HARDWARE_I2C_end();
                       exit(refused && fcntl(hardware_i2c.fd, F_GETFD) != -1 ? 0 : 1);
                   },
                   "", 0, {"O /dev/i2c-1 d1", "S d1 29", "C d1"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A transfer the bus refuses, inside begin and end: 0 all the same, errno
// set by the failing call, the read's buffer as it was. Each unmet promise
// sets a bit of the exit status.
TEST(I2cBackendFailedTransfer, ReturnsZeroWithErrnoSetAndTheBufferUntouched)
{
    std::string error;
    ASSERT_TRUE(luxbench::reset("steady", "eio", "", &error)) << error;
    Child r = in_child([] {
        DEV_HARDWARE_I2C_begin("/dev/i2c-1");
        DEV_HARDWARE_I2C_setSlaveAddress(0x29);
        const char out[2] = {char(0xA4), 0x34};
        char in[2] = {0x55, 0x55};
        errno = 0;
        int written = DEV_HARDWARE_I2C_write(out, 2);
        int write_errno = errno;
        errno = 0;
        int read = DEV_HARDWARE_I2C_read(0xB2, in, 2);
        int read_errno = errno;
        DEV_HARDWARE_I2C_end();
        exit((written != 0) | (write_errno != EIO) << 1 | (read != 0) << 2 |
             (read_errno != EIO) << 3 | (in[0] != 0x55 || in[1] != 0x55) << 4);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.log, (Log{"O /dev/i2c-1 d1", "S d1 29", "W A4 34 FAULT EIO", "W B2 FAULT EIO",
                          "R B2 2 FAULT EIO", "C d1"}));
}

} // namespace
