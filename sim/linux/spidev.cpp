/*
 * Answers the ioctls of a simulated spidev device from state held in Device, without touching a
 * real bus. A request is named first, then its argument is copied in from the program's memory,
 * checked against the settings, and only then stored or carried out. Messages take a path of their
 * own: all their records are checked before the first byte is exchanged, and the received bytes
 * come from the configured answer. Outcomes go to the trace as text, and failures return -1 with
 * the errno in *error. configure() puts the state back to its starting values, while mode, word
 * size, speed and the position in the answer list otherwise carry over from call to call.
 */
#include "spidev.h"

#include "bus_listing.h"
#include "user_memory.h"

#include <errno.h>
#include <linux/ioctl.h>
#include <linux/spi/spidev.h>
#include <stdio.h>
#include <string.h>

#include <cstddef>

namespace luxbench_spi {

// The record is read straight from the caller's memory: its layout must be
// the kernel's.
static_assert(sizeof(spi_ioc_transfer) == 32);
static_assert(offsetof(spi_ioc_transfer, tx_buf) == 0);
static_assert(offsetof(spi_ioc_transfer, rx_buf) == 8);
static_assert(offsetof(spi_ioc_transfer, len) == 16);
static_assert(offsetof(spi_ioc_transfer, speed_hz) == 20);
static_assert(offsetof(spi_ioc_transfer, delay_usecs) == 24);
static_assert(offsetof(spi_ioc_transfer, bits_per_word) == 26);
static_assert(offsetof(spi_ioc_transfer, cs_change) == 27);
static_assert(offsetof(spi_ioc_transfer, word_delay_usecs) == 30);

namespace {

constexpr uint32_t MODE_USER_MASK = SPI_MODE_USER_MASK;

// The size field is left out of the test because it varies with the number of records: a message
// of three carries 3 * 32 = 96 there.
bool is_message(unsigned long request)
{
    return _IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == 0 &&
           _IOC_DIR(request) == _IOC_WRITE;
}

// Word size in bytes on the wire buffers, as the SPI core rounds it.
size_t word_bytes(unsigned bits)
{
    // 8 bits take one byte, 12 take two and 24 take four; message() requires a record's length to
    // be a multiple of this.
    return bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
}

} // namespace

// An empty result means the request is not of the SPI type at all; ioctl() relies on that to leave
// foreign requests to ENOTTY, even with a null argument.
std::string request_name(unsigned long request)
{
    switch (request) {
    case SPI_IOC_RD_MODE: return "RD_MODE";
    case SPI_IOC_WR_MODE: return "WR_MODE";
    case SPI_IOC_RD_MODE32: return "RD_MODE32";
    case SPI_IOC_WR_MODE32: return "WR_MODE32";
    case SPI_IOC_RD_LSB_FIRST: return "RD_LSB_FIRST";
    case SPI_IOC_WR_LSB_FIRST: return "WR_LSB_FIRST";
    case SPI_IOC_RD_BITS_PER_WORD: return "RD_BITS_PER_WORD";
    case SPI_IOC_WR_BITS_PER_WORD: return "WR_BITS_PER_WORD";
    case SPI_IOC_RD_MAX_SPEED_HZ: return "RD_MAX_SPEED_HZ";
    case SPI_IOC_WR_MAX_SPEED_HZ: return "WR_MAX_SPEED_HZ";
    default:
        break;
    }
    if (is_message(request))
        return "MESSAGE(" + std::to_string(_IOC_SIZE(request) / sizeof(spi_ioc_transfer)) + ")";
    if (_IOC_TYPE(request) == SPI_IOC_MAGIC) {
        char b[40];
        snprintf(b, sizeof b, "SPI_IOC(%08lX)", request);
        return b;
    }
    return "";
}

// fixed_bits of 0 means the word size is free, so the device then starts at 8. The answer is reset
// too, which drops a list that was partly used up.
void Device::configure(const Settings &settings)
{
    settings_ = settings;
    mode_ = 0;
    bits_ = settings.fixed_bits ? settings.fixed_bits : 8;
    speed_hz_ = INITIAL_SPEED_HZ;
    answer_ = Answer{};
}

// The position in the list outlives a transfer: with the bytes 12 34, a three-byte transfer gets
// 12 34 00, and later ones get zeros. In loop mode the list is not advanced.
uint8_t Device::answer(uint8_t sent)
{
    if (mode_ & SPI_LOOP)
        return sent; // the controller loops MOSI back inside
    switch (answer_.kind) {
    case Answer::echo:
        return sent;
    case Answer::zero:
        return 0;
    case Answer::list:
        break;
    }
    return answer_.next < answer_.bytes.size() ? answer_.bytes[answer_.next++] : 0;
}

// The fail flag matters only to messages; the settings requests ignore it.
long Device::ioctl(unsigned long request, unsigned long arg, bool fail, const std::string &who,
                   std::vector<std::string> *trace, int *error)
{
    const std::string name = request_name(request);
    auto refuse = [&](int e, const std::string &shown) {
        trace->push_back(name + " " + who + (shown.empty() ? "" : " " + shown) + " " +
                         strerrorname_np(e));
        *error = e;
        return -1L;
    };
    void *p = reinterpret_cast<void *>(arg);
    // A request without data, such as a message of zero records, may have a null argument and
    // passes on.
    if (!p && !name.empty() && _IOC_SIZE(request) != 0)
        return refuse(EFAULT, "");
    // The argument is the program's memory: a bad pointer is EFAULT, as
    // from the kernel's get_user/put_user.
    using luxbench_kernel::copy_from_user;
    using luxbench_kernel::copy_to_user;

    // spi_setup(): a mode the controller lacks is refused and the old one kept.
    auto setup_mode = [&](uint32_t mode, const std::string &shown) {
        // This comes before the assignment, so a refusal leaves mode_ as it was.
        if (settings_.refuse_lsb_first && (mode & SPI_LSB_FIRST))
            return refuse(EINVAL, shown);
        mode_ = mode & MODE_USER_MASK;
        trace->push_back(name + " " + who + " " + shown);
        return 0L;
    };
    char shown[16];

    switch (request) {
    case SPI_IOC_WR_MODE: {
        // One byte: the upper mode bits are cleared.
        uint8_t m;
        if (!copy_from_user(&m, p, 1))
            return refuse(EFAULT, "");
        snprintf(shown, sizeof shown, "%02X", m);
        return setup_mode(m, shown);
    }
    case SPI_IOC_WR_MODE32: {
        uint32_t m;
        if (!copy_from_user(&m, p, 4))
            return refuse(EFAULT, "");
        snprintf(shown, sizeof shown, "%08X", m);
        // Checked after the value is formatted, so that the trace shows what was refused.
        if (m & ~MODE_USER_MASK)
            return refuse(EINVAL, shown);
        return setup_mode(m, shown);
    }
    case SPI_IOC_WR_LSB_FIRST: {
        uint8_t v;
        if (!copy_from_user(&v, p, 1))
            return refuse(EFAULT, "");
        snprintf(shown, sizeof shown, "%u", v);
        // Goes through setup_mode() with the other mode bits unchanged, so refuse_lsb_first
        // applies here as well; clearing the bit is still accepted.
        return setup_mode(v ? mode_ | SPI_LSB_FIRST : mode_ & ~uint32_t(SPI_LSB_FIRST), shown);
    }
    case SPI_IOC_RD_MODE:
    case SPI_IOC_RD_LSB_FIRST: {
        // RD_MODE gives only the low byte: a mode of 00000103 reads back as 03. RD_MODE32 below
        // gives all of it.
        uint8_t v = request == SPI_IOC_RD_MODE ? uint8_t(mode_) : (mode_ & SPI_LSB_FIRST) ? 1 : 0;
        if (!copy_to_user(p, &v, 1))
            return refuse(EFAULT, "");
        snprintf(shown, sizeof shown, "%02X", v);
        trace->push_back(name + " " + who + " -> " + shown);
        return 0;
    }
    case SPI_IOC_RD_MODE32:
        if (!copy_to_user(p, &mode_, 4))
            return refuse(EFAULT, "");
        snprintf(shown, sizeof shown, "%08X", mode_);
        trace->push_back(name + " " + who + " -> " + shown);
        return 0;
    case SPI_IOC_WR_BITS_PER_WORD: {
        uint8_t b;
        if (!copy_from_user(&b, p, 1))
            return refuse(EFAULT, "");
        // The trace keeps the byte as given, so a 0 is logged as 0 while 8 is stored and read
        // back.
        unsigned want = b ? b : 8; // spi_setup() takes 0 for 8
        std::string s = std::to_string(b);
        if (want > 32 || (settings_.fixed_bits && want != settings_.fixed_bits))
            return refuse(EINVAL, s);
        bits_ = uint8_t(want);
        trace->push_back(name + " " + who + " " + s);
        return 0;
    }
    case SPI_IOC_RD_BITS_PER_WORD:
        if (!copy_to_user(p, &bits_, 1))
            return refuse(EFAULT, "");
        trace->push_back(name + " " + who + " -> " + std::to_string(bits_));
        return 0;
    case SPI_IOC_WR_MAX_SPEED_HZ: {
        uint32_t hz;
        if (!copy_from_user(&hz, p, 4))
            return refuse(EFAULT, "");
        std::string s = std::to_string(hz);
        // A max_speed_hz of 0 sets no upper limit. refused_hz can still exclude single speeds
        // below the limit, and a refused request keeps the old speed.
        bool refused = hz == 0 || (settings_.max_speed_hz && hz > settings_.max_speed_hz);
        for (uint32_t r : settings_.refused_hz)
            refused = refused || hz == r;
        if (refused)
            return refuse(EINVAL, s);
        speed_hz_ = hz;
        trace->push_back(name + " " + who + " " + s);
        return 0;
    }
    case SPI_IOC_RD_MAX_SPEED_HZ:
        if (!copy_to_user(p, &speed_hz_, 4))
            return refuse(EFAULT, "");
        trace->push_back(name + " " + who + " -> " + std::to_string(speed_hz_));
        return 0;
    default:
        break;
    }
    // Messages cannot be cases of the switch, since the request number changes with the record
    // count.
    if (is_message(request))
        return message(request, p, fail, who, trace, error);
    char number[24];
    snprintf(number, sizeof number, "ioctl(%08lX)", request);
    trace->push_back(std::string(number) + " " + who + " " + strerrorname_np(ENOTTY));
    *error = ENOTTY;
    return -1;
}

// Works in two passes: the first checks every record and prepares its trace line, the second
// exchanges the bytes. A refusal in the first therefore leaves the receive buffers and the answer
// list untouched.
long Device::message(unsigned long request, const void *arg, bool fail, const std::string &who,
                     std::vector<std::string> *trace, int *error)
{
    size_t size = _IOC_SIZE(request);
    if (size % sizeof(spi_ioc_transfer) != 0) {
        trace->push_back(request_name(request) + " " + who + " EINVAL");
        *error = EINVAL;
        return -1;
    }
    size_t n = size / sizeof(spi_ioc_transfer);
    if (n == 0)
        return 0; // nothing to do, and nothing moved
    // The records are copied once, so both passes work on the same values even if the program
    // changes its own array meanwhile.
    std::vector<spi_ioc_transfer> xfers(n);
    if (!luxbench_kernel::copy_from_user(xfers.data(), arg, size)) {
        trace->push_back(request_name(request) + " " + who + " EFAULT");
        *error = EFAULT;
        return -1;
    }

    // Each record's line: its fields, the bytes sent, then the outcome.
    std::vector<std::string> lines(n);
    std::vector<std::vector<uint8_t>> sent(n);
    size_t tx_total = 0, rx_total = 0;
    long total = 0;
    int refused = 0;
    bool unreadable = false; // a send buffer the program cannot read
    // The loop runs to the end even after a refusal, because each record gets a line in the trace.
    for (size_t k = 0; k < n; k++) {
        const spi_ioc_transfer &x = xfers[k];
        char head[160];
        snprintf(head, sizeof head, "len=%u speed_hz=%u delay_usecs=%u bits_per_word=%u", x.len,
                 x.speed_hz, x.delay_usecs, x.bits_per_word);
        std::string line = (n == 1 ? "MESSAGE " + who : "MESSAGE(" + std::to_string(n) + ") " +
                                                            who + " #" + std::to_string(k + 1)) +
                           " " + head;
        // The fields nobody should set, shown only when set.
        auto extra = [&](const char *field, unsigned v) {
            if (v)
                line += std::string(" ") + field + "=" + std::to_string(v);
        };
        extra("cs_change", x.cs_change);
        extra("tx_nbits", x.tx_nbits);
        extra("rx_nbits", x.rx_nbits);
        extra("word_delay_usecs", x.word_delay_usecs);
        extra("pad", x.pad);

        // Without a send buffer the controller shifts out zeros.
        bool bad_tx = false;
        // The length comes from the program, so it is bounded before memory is allocated for it. A
        // longer record leaves sent[k] empty, which the second pass never indexes because the
        // message is refused below.
        if (x.len <= BUFSIZ_BYTES) {
            sent[k].assign(x.len, 0);
            if (x.tx_buf && x.len &&
                !luxbench_kernel::copy_from_user(
                    sent[k].data(), reinterpret_cast<const void *>(uintptr_t(x.tx_buf)), x.len))
                bad_tx = unreadable = true;
            line += !x.tx_buf  ? " [no tx]"
                  : bad_tx     ? " [?]"
                               : " [" + sim::listing::hex(sent[k].data(), sent[k].size()) + "]";
        } else {
            line += " [too long]";
        }
        lines[k] = line;

        // The limit also holds for the sums over the message, separately for each direction: two
        // records that each send a little more than half of BUFSIZ_BYTES are refused at the
        // second.
        if (x.tx_buf)
            tx_total += x.len;
        if (x.rx_buf)
            rx_total += x.len;
        total += long(x.len);
        // A record's own word size counts for that record alone and does not change bits_; 0 takes
        // the device's.
        unsigned bits = x.bits_per_word ? x.bits_per_word : bits_;
        // The first reason found stands for the whole message, so a later record cannot replace
        // it.
        if (refused)
            continue;
        // Of several faults in one record, the unreadable buffer is reported first, then the
        // length, then the word size. At 12 bits a length of 3 is EINVAL, as 3 % 2 is 1.
        if (unreadable)
            refused = EFAULT;
        else if (x.len > BUFSIZ_BYTES || tx_total > BUFSIZ_BYTES || rx_total > BUFSIZ_BYTES)
            refused = EMSGSIZE;
        else if (bits > 32 || (settings_.fixed_bits && bits != settings_.fixed_bits) ||
                 x.len % word_bytes(bits) != 0)
            refused = EINVAL;
        else if ((mode_ & SPI_3WIRE) && x.tx_buf && x.rx_buf)
            refused = EINVAL; // one data line: one direction per transfer
    }
    // An injected fault yields EIO only when the message would otherwise have been accepted.
    // Either way every record's line ends with the same error, including records that had nothing
    // wrong themselves.
    if (refused || fail) {
        int e = refused ? refused : EIO;
        for (std::string &l : lines)
            trace->push_back(l + (refused ? " " : " FAULT ") + strerrorname_np(e));
        *error = e;
        return -1; // nothing is copied back
    }
    // The transfers happen; a receive buffer the program cannot write fails
    // the call afterwards, as the kernel's copy back does.
    bool lost = false;
    for (size_t k = 0; k < n; k++) {
        const spi_ioc_transfer &x = xfers[k];
        // Answers are drawn even when there is no receive buffer, so a record that only sends
        // still uses up bytes of the list.
        std::vector<uint8_t> got(x.len);
        for (size_t i = 0; i < x.len; i++)
            got[i] = answer(sent[k][i]);
        bool kept = !x.rx_buf || !x.len ||
                    luxbench_kernel::copy_to_user(reinterpret_cast<void *>(uintptr_t(x.rx_buf)),
                                                  got.data(), got.size());
        // One failed copy does not stop the loop: the remaining records are still exchanged and
        // traced, and only the call's result turns into EFAULT.
        lost = lost || !kept;
        trace->push_back(lines[k] + " -> " +
                         (x.rx_buf ? "[" + sim::listing::hex(got.data(), got.size()) + "]" : "[no rx]") +
                         (kept ? "" : " EFAULT"));
    }
    if (lost) {
        *error = EFAULT;
        return -1;
    }
    // Counts each record's length once, whatever buffers it has: lengths 3 and 5 return 8.
    return total;
}

} // namespace luxbench_spi
