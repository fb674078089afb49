/*
 * Converts bus listings between text and transactions, and answers a driver's calls from such a
 * list. expect() parses text onto the expected list, and each incoming call moves a cursor one
 * place along it. The callbacks report nothing themselves: done() compares the list with the
 * traffic the device layer recorded, then resets both, so a mismatch shows up there and not at the
 * call. A separate class points standard output at a temporary file and hands back what was
 * printed.
 */
#include "mock_bus.h"

#include "bus_listing.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace mockbus {

namespace {

using Kind = Transaction::Kind;

[[noreturn]] void bad(std::string_view line, std::string_view why)
{
    throw std::invalid_argument("bus listing: " + std::string(why) + ": \"" + std::string(line) + "\"");
}

// The whole token must be consumed: stoul stops at the first foreign character, so "1G" in base 16
// leaves used at 1 and is refused. So is a value above max, such as "100" in base 16 against 0xFF.
unsigned number(std::string_view line, const std::string &token, int base, unsigned max)
{
    size_t used = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(token, &used, base);
    } catch (const std::exception &) {
        bad(line, "not a number '" + token + "'");
    }
    if (used != token.size() || v > max)
        bad(line, "bad value '" + token + "'");
    return unsigned(v);
}

Transaction parse_line(std::string_view line)
{
    std::istringstream in{std::string(line)};
    std::vector<std::string> tok;
    for (std::string s; in >> s;)
        tok.push_back(s);

    // Split "... -> results" off.
    std::vector<std::string> result;
    // Kept apart from result because an arrow with nothing after it also leaves result empty. "INT
    // ->" is then rejected, while plain "INT" accepts any level.
    bool arrow = false;
    if (auto it = std::find(tok.begin(), tok.end(), "->"); it != tok.end()) {
        arrow = true;
        result.assign(it + 1, tok.end());
        tok.erase(it, tok.end());
    }

    Transaction t;
    const std::string &op = tok.at(0);
    if (op == "INIT" && tok.size() == 2 && !arrow) {
        t.kind = Kind::Init;
        t.arg = number(line, tok[1], 16, 0xFF);
    } else if (op == "W" && tok.size() == 3 && !arrow) {
        t.kind = Kind::Write;
        t.arg = number(line, tok[1], 16, 0xFF);
        t.value = uint8_t(number(line, tok[2], 16, 0xFF));
    } else if (op == "R" && tok.size() == 3) {
        t.kind = Kind::Read;
        t.arg = number(line, tok[1], 16, 0xFF);
        t.length = uint8_t(number(line, tok[2], 10, 2));
        if (t.length == 0)
            bad(line, "a read moves at least one byte");
        // "R B4 2 -> 34 12" gives arg 0xB4, length 2 and data {0x34, 0x12}. Without the arrow data
        // stays empty and this flag keeps matches() from comparing it.
        t.any_result = !arrow;
        if (arrow && result.size() != t.length)
            bad(line, "result bytes do not match the length");
        for (const std::string &b : result)
            t.data.push_back(uint8_t(number(line, b, 16, 0xFF)));
    } else if (op == "D" && tok.size() == 2 && !arrow) {
        t.kind = Kind::Delay;
        t.arg = number(line, tok[1], 10, 0xFFFFFFFFu);
    } else if (op == "INT" && tok.size() == 1) {
        t.kind = Kind::Int;
        t.any_result = !arrow;
        if (arrow && result.size() != 1)
            bad(line, "one line level expected");
        if (arrow)
            t.level = int(number(line, result[0], 10, 0xFF));
    } else {
        bad(line, "unknown transaction");
    }
    return t;
}

} // namespace

std::string format(const Transaction &t)
{
    switch (t.kind) {
    case Kind::Init:
        return "INIT " + sim::listing::hex(uint8_t(t.arg));
    case Kind::Write: {
        const uint8_t bytes[] = {uint8_t(t.arg), uint8_t(t.value)};
        return sim::listing::write(bytes, sizeof bytes);
    }
    case Kind::Read: {
        std::string s = sim::listing::read(uint8_t(t.arg), t.length);
        return t.any_result ? s : s + sim::listing::result(t.data.data(), t.data.size());
    }
    case Kind::Delay:
        return "D " + std::to_string(t.arg);
    case Kind::Int:
        return t.any_result ? "INT" : "INT -> " + std::to_string(t.level);
    }
    return "?";
}

std::vector<Transaction> parse(std::string_view listing)
{
    std::vector<Transaction> out;
    while (!listing.empty()) {
        const size_t end = listing.find_first_of("\n;");
        std::string_view line = listing.substr(0, end);
        // With no separator left, end is npos and end + 1 would wrap to 0, handing back the same
        // text forever, so the remainder is emptied explicitly.
        listing = end == std::string_view::npos ? std::string_view{} : listing.substr(end + 1);
        // Cut after the split, so a ';' also ends a comment: "# wait; D 5" still yields a delay of
        // 5.
        if (const size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        if (line.find_first_not_of(" \t\r") == std::string_view::npos)
            continue;
        out.push_back(parse_line(line));
    }
    return out;
}

// Not symmetric: only the wildcard flag of e is consulted, so the expected transaction must be the
// first argument.
bool matches(const Transaction &e, const Transaction &a)
{
    if (e.kind != a.kind || e.arg != a.arg)
        return false;
    switch (e.kind) {
    case Kind::Write: return e.value == a.value;
    case Kind::Read: return e.length == a.length && (e.any_result || e.data == a.data);
    case Kind::Int: return e.any_result || e.level == a.level;
    default: return true;
    }
}

testing::AssertionResult same_traffic(const std::vector<Transaction> &expected,
                                      const std::vector<Transaction> &actual)
{
    const size_t n = std::max(expected.size(), actual.size());
    // n stands for "no difference". A missing entry counts as one: 3 expected and 2 seen, with the
    // first two matching, gives first = 2.
    size_t first = n;
    for (size_t i = 0; i < n && first == n; ++i)
        if (i >= expected.size() || i >= actual.size() || !matches(expected[i], actual[i]))
            first = i;
    if (first == n)
        return testing::AssertionSuccess();

    std::string out = "bus traffic differs from the expected list at transaction " +
                      std::to_string(first) + " (" + std::to_string(expected.size()) +
                      " expected, " + std::to_string(actual.size()) + " seen)\n";
    char row[160];
    std::snprintf(row, sizeof row, "      %-4s %-22s %s\n", "#", "expected", "actual");
    out += row;
    for (size_t i = 0; i < n; ++i) {
        const std::string e = i < expected.size() ? format(expected[i]) : "(nothing more)";
        const std::string a = i < actual.size() ? format(actual[i]) : "(nothing more)";
        const bool differs = i >= expected.size() || i >= actual.size() || !matches(expected[i], actual[i]);
        std::snprintf(row, sizeof row, "  %s %-4zu %-22s %s\n", differs ? "-->" : "   ", i, e.c_str(), a.c_str());
        out += row;
    }
    return testing::AssertionFailure() << out;
}

// MockBus

MockBus::MockBus()
{
    // Drops traffic recorded before this object existed, which the first done() would otherwise
    // count against its list.
    take_traffic();
    attach(this);
}

MockBus::~MockBus() { attach(nullptr); }

void MockBus::expect(std::string_view listing)
{
    for (Transaction &t : parse(listing))
        expected_.push_back(std::move(t));
}

// The cursor has to return to 0 together with the emptied list, or the next phase would be
// answered from the wrong positions.
testing::AssertionResult MockBus::done()
{
    testing::AssertionResult r = same_traffic(expected_, take_traffic());
    expected_.clear();
    cursor_ = 0;
    return r;
}

// The cursor advances even on a wrong kind or past the end, so one bad call does not shift the
// answers to later ones. The pointer goes into expected_ and holds only until expect() or done()
// changes that vector.
const Transaction *MockBus::next(Kind kind)
{
    const size_t i = cursor_++;
    if (i < expected_.size() && expected_[i].kind == kind)
        return &expected_[i];
    return nullptr; // done() will show the mismatch
}

void MockBus::init(uint8_t) { next(Kind::Init); }

void MockBus::write(uint8_t, uint8_t) { next(Kind::Write); }

// next() checks the kind alone, so command and length are compared here before the listed bytes
// are used. Otherwise the driver gets zeros of the length it asked for and runs on.
std::vector<uint8_t> MockBus::read(uint8_t cmd, uint8_t length)
{
    const Transaction *e = next(Kind::Read);
    if (e && e->arg == cmd && e->length == length && !e->any_result)
        return e->data;
    return std::vector<uint8_t>(length, 0);
}

void MockBus::delay(uint32_t) { next(Kind::Delay); }

int MockBus::int_line()
{
    const Transaction *e = next(Kind::Int);
    return e && !e->any_result ? e->level : 0;
}

// StdoutCapture

StdoutCapture::StdoutCapture()
{
    // Text still buffered from before the capture must go to the old output, not into the file.
    std::fflush(stdout);
    FILE *f = std::tmpfile();
    if (!f)
        throw std::runtime_error("no temporary file for the console");
    // The duplicate descriptor keeps the temporary file usable after fclose() closes the stream.
    file_ = dup(fileno(f));
    std::fclose(f);
    saved_ = dup(STDOUT_FILENO);
    dup2(file_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::finish()
{
    // A negative saved_ marks a finished capture, so the destructor does nothing after an explicit
    // finish(), and a second call returns an empty string.
    if (saved_ < 0)
        return {};
    // Must come before descriptor 1 is restored, or the buffered tail would miss the file.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;

    std::string out;
    // Writes through descriptor 1 moved the offset it shares with file_, so reading has to rewind
    // first.
    lseek(file_, 0, SEEK_SET);
    char buf[512];
    for (ssize_t n; (n = ::read(file_, buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    close(file_);
    file_ = -1;
    return out;
}

} // namespace mockbus
