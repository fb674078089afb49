// The console parser: the text luxmon and Solvane print, into lines and
// readings. The one definition of that text's lines, for the bridge and for
// the tests that judge a transcript. Both programs print the same lines from
// the chip's ID line on:
//
//   ID = 0x50 \r\n                 once, at start (0x0: the chip did not answer)
//   INT 0\r\n or INT 1\r\n         per cycle, the INT line (1: it read low)
//   Lux = 120\r\n                  per cycle, the result
//   \r\n                           closes the cycle
//
// A saturated cycle at the lowest gain prints the driver's overflow message
// with no line end, so its lux line reads "Numerical overflow!/r/nLux = 0":
// that is a saturated reading, not darkness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

// "/r/n" is the message's own text, slashes and all, not a line end.
inline constexpr std::string_view overflow_message = "Numerical overflow!/r/n";
inline constexpr std::string_view int_head = "INT ";
inline constexpr std::string_view lux_head = "Lux = ";
inline constexpr std::string_view id_head = "ID = 0x";
// The start-up lines before the ID line, as printed (luxmon's first with
// its trailing blank), and luxmon's farewell.
inline constexpr std::string_view luxmon_banner[] = {"USE_DEV_LIB ", "DEV I2C Device",
                                                     "DEV I2C Device"};
inline constexpr std::string_view solvane_banner[] = {"Solvane Code"};
inline constexpr std::string_view farewell_line = "Handler:exit";

// The brightest value a lux line can carry: the driver's conversion,
// (channel 0 - 2 * channel 1) / (atime * again / 762), at its extreme, the
// full scale of the shortest integration (36863 counts at 100 ms) on
// channel 0, channel 1 dark, gain 1x. With its automatic gain luxmon prints
// values past a 16-bit word; anything beyond this is not a reading.
inline constexpr unsigned lux_reach = static_cast<unsigned>(36863 / (100 * 1.0 / 762.0));
static_assert(lux_reach == 280896);

// The fewest bytes of console text that complete a reading: "INT 0" and
// "Lux = 0", each with its LF (the CRs may be gone). Of k readings that new
// text completes, the first may need only its LF (the rest of its lines came
// before), each other one a whole INT and lux line: 14(k - 1) + 1 bytes at
// least. So 14n bytes complete at most n readings.
inline constexpr std::size_t reading_bytes_min = 14;

enum class LineKind {
    int_report, // value: 0 or 1
    lux,        // value: 0..lux_reach, or saturated
    chip_id,    // value: 0..255
    known,      // a line of the programs that carries no reading
    empty,      // blank, or CR only: the end of a cycle
    junk,       // anything else
};

struct Line {
    LineKind kind = LineKind::junk;
    unsigned value = 0;
    bool saturated = false;
};

// One console line, without its LF. Pure: the same text always gives the
// same result. Trailing CRs and blanks are not part of the form.
Line parse_line(std::string_view text);

// The line as the programs print it, without CR LF: parse_line() of it gives
// `line` back. Empty for the kinds that carry no value of their own.
std::string format_line(const Line &line);

// Splits a byte stream into lines at LF. A line longer than `limit` bytes is
// dropped whole, as it arrives, so no input makes it hold more than `limit`.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t limit = 256) : limit_(limit) {}
    // Calls on_line(std::string_view) for every complete line in `data`.
    template <class F> void feed(std::string_view data, F &&on_line) {
        for (char c : data) {
            if (c == '\n') {
                if (overlong_) {
                    ++overlong_lines_;
                    overlong_ = false;
                } else {
                    on_line(std::string_view(buffer_));
                }
                buffer_.clear();
            } else if (!overlong_) {
                if (buffer_.size() >= limit_) {
                    overlong_ = true;
                    buffer_.clear();
                    buffer_.shrink_to_fit();
                } else {
                    buffer_.push_back(c);
                }
            }
        }
    }
    // An unfinished line at the end of the input: dropped, counted when overlong.
    void finish() {
        if (overlong_) ++overlong_lines_;
        overlong_ = false;
        buffer_.clear();
    }
    std::uint64_t overlong_lines() const { return overlong_lines_; }
    std::size_t held() const { return buffer_.capacity(); }

private:
    std::size_t limit_;
    std::string buffer_;
    bool overlong_ = false;
    std::uint64_t overlong_lines_ = 0;
};

struct Reading {
    std::int64_t time_ms = 0; // UTC, milliseconds since the epoch
    std::uint32_t lux = 0; // 0..lux_reach
    std::uint8_t int_line = 0;
    bool saturated = false;
};

// Groups lines into measurement cycles: an INT report, then the lux line,
// which completes the reading. A lux line without its INT report (the
// console joined mid-cycle, or the report was lost in noise) is no reading.
class CycleAssembler {
public:
    // Returns the reading a line completes; `now_ms` is when it was read.
    std::optional<Reading> take(const Line &line, std::int64_t now_ms);
    std::optional<unsigned> chip_id() const { return chip_id_; }
    std::uint64_t skipped() const { return skipped_; }

private:
    std::optional<unsigned> pending_int_;
    std::optional<unsigned> chip_id_;
    std::uint64_t skipped_ = 0;
};

} // namespace bridge
