/*
 * Plays an I2C adapter with one sensor on it to a program's read, write and ioctl calls. i2c_node
 * claims the device path, i2c_ioctl stores the bound address in the FakeFile, and i2c_transfer
 * then carries each read or write to that address as one message. The transfer count, the latest
 * command byte and the presence flag live in the shared machine, so they outlast a descriptor.
 * i2c_transfer blocks signals before it touches that state and gives the caller's mask back before
 * it returns.
 */
#include "i2c_dev.h"

#include "bus_listing.h"
#include "machine.h"
#include "user_memory.h"

#include <errno.h>
#include <linux/i2c-dev.h>
#include <string.h>
#include <time.h>

#include <string>

namespace luxbench_kernel {

namespace {

// i2c-dev's read and write cut a longer count to this, silently, and
// return the cut count.
constexpr size_t I2C_MAX_MSG = 8192;

// Sleeps with the program's signals let in, as a slow bus would.
void bus_delay(const Blocked &b, uint64_t us)
{
    if (!us)
        return;
    timespec left{time_t(us / 1000000), long(us % 1000000) * 1000};
    unblock(b);
    // A handler that returns cuts the sleep short with EINTR, and nanosleep has then put the
    // unslept rest into left, so the loop still waits the full delay in total.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
}

} // namespace

bool i2c_node(const char *path, Node *n)
{
    if (strncmp(path, "/dev/i2c-", 9) != 0)
        return false;
    n->ours = true;
    n->kind = Kind::i2c;
    n->name = path;
    // Other adapter numbers stay ours but fail, so a real adapter of the host is not opened by
    // mistake.
    if (strcmp(path, "/dev/i2c-1") != 0 || machine->faults.nodev)
        n->error = ENOENT;
    return true;
}

void apply_presence(Machine &m, uint64_t xfer)
{
    bool absent = m.faults.vanish.contains(xfer, now_us());
    if (absent)
        m.sensor->force_present(false);
    else if (m.i2c.forced_absent)
        m.sensor->reset_presence();
    m.i2c.forced_absent = absent;
}

ssize_t i2c_transfer(FakeFile &f, void *buf, size_t len, bool is_read)
{
    Machine &m = *machine;
    I2cBus &bus = m.i2c;
    Blocked b;
    block_all(&b);

    // Cut first, so that the copy, the trace and the returned count agree: a write of 10000 bytes
    // sends 8192 and returns 8192.
    if (len > I2C_MAX_MSG)
        len = I2C_MAX_MSG;
    // A write's bytes are copied in before anything reaches the bus (the
    // kernel's memdup_user); a read's go out only after the bus read, so a
    // bad buffer there still costs the transfer, as on the real device.
    uint8_t data[I2C_MAX_MSG];
    if (!is_read && !copy_from_user(data, buf, len)) {
        trace("W EFAULT");
        unblock(b);
        errno = EFAULT;
        return -1;
    }

    // Indexes start at 1, and a write that failed with EFAULT above has used none, so it does not
    // shift the points of a fault range.
    uint64_t index = ++bus.transfers;
    sigint_before_transfer(m, b);

    const uint8_t *bytes = data;
    if (!is_read && len > 0) {
        bus.counter.write(bytes[0], bytes + 1, len - 1);
        bus.last_cmd = bytes[0];
    }

    std::string what = is_read ? sim::listing::read(bus.last_cmd, len) : sim::listing::write(bytes, len);
    ssize_t result = ssize_t(len);
    int error = 0;
    uint64_t t = now_us();
    if (m.faults.eio.contains(index, t) || m.faults.enxio.contains(index, t)) {
        error = m.faults.eio.contains(index, t) ? EIO : ENXIO;
        trace("%s FAULT %s", what.c_str(), strerrorname_np(error));
    } else {
        apply_presence(m, index);
        sim::Tsl2591 &s = *m.sensor;
        if (!s.start(uint8_t(f.addr), is_read)) {
            error = ENXIO; // no acknowledge of the address
        } else if (is_read) {
            for (size_t i = 0; i < len; i++)
                data[i] = s.read();
        } else {
            for (size_t i = 0; i < len && !error; i++)
                if (!s.write(bytes[i]))
                    error = EREMOTEIO; // a data byte not acknowledged
        }
        s.stop();
        if (error)
            trace("%s NACK %s", what.c_str(), strerrorname_np(error));
        else if (is_read && !copy_to_user(buf, data, len))
            error = EFAULT, trace("%s%s EFAULT", what.c_str(), sim::listing::result(data, len).c_str());
        else if (is_read)
            trace("%s%s", what.c_str(), sim::listing::result(data, len).c_str());
        else
            trace("%s", what.c_str());
    }

    bus_delay(b, m.faults.delay_us);
    sigint_after_transfer(m, index);
    // A pending signal is delivered in here, and its handler may change errno, so errno is set
    // only afterwards.
    unblock(b);
    if (error) {
        errno = error;
        return -1;
    }
    return result;
}

int i2c_ioctl(FakeFile &f, unsigned long request, unsigned long arg)
{
    Machine &m = *machine;
    switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
        if (arg > 0x7F) {
            errno = EINVAL;
            return -1;
        }
        // Only the plain request can be busy; I2C_SLAVE_FORCE binds in spite of the fault. A
        // refused bind leaves the earlier address in place.
        if (request == I2C_SLAVE && m.faults.bind_busy) {
            trace("S d%u %02lX EBUSY", f.handle, arg);
            errno = EBUSY;
            return -1;
        }
        f.addr = unsigned(arg);
        trace("S d%u %02lX", f.handle, arg);
        return 0;
    case I2C_TENBIT:
        if (arg) {
            errno = EINVAL;
            return -1;
        }
        return 0;
    case I2C_RETRIES:
    case I2C_TIMEOUT:
        return 0;
    case I2C_FUNCS: {
        const unsigned long funcs = 0x0EFF0009; // I2C, SMBus emulation
        return copy_to_user(reinterpret_cast<void *>(arg), &funcs, sizeof funcs) ? 0 : -1;
    }
    default:
        errno = ENOTTY;
        return -1;
    }
}

} // namespace luxbench_kernel
