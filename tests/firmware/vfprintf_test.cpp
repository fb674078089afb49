// The firmware's cut-down vfprintf against the host's printf, for the
// conversions it formats; anything else it writes out as it stands.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int solvane_vfprintf(FILE *stream, const char *fmt, va_list ap);

namespace {

struct Formatted {
    std::string text;
    int result;
};

Formatted ours(const char *fmt, ...)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    va_list ap;
    va_start(ap, fmt);
    const int result = solvane_vfprintf(f, fmt, ap);
    va_end(ap);
    std::fclose(f);
    Formatted out{std::string(buf, size), result};
    std::free(buf);
    return out;
}

std::string host(const char *fmt, unsigned value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

struct Case {
    const char *fmt;
    unsigned value; // passed as int to %d, as unsigned otherwise
};

TEST(FirmwareVfprintf, MatchesThePlatformPrintfForItsConversions)
{
    const Case cases[] = {
        {"%d", 0u},
        {"%d", 7u},
        {"%d", 65535u},
        {"%d", unsigned(-1)},
        {"%d", unsigned(INT_MAX)},
        {"%d", unsigned(INT_MIN)},
        {"%u", UINT_MAX},
        {"%u", 1000000000u},
        {"%X", 0u},
        {"%X", 0x50u},
        {"%X", 0xABCDEF09u},
        {"%x", 0xABCDEF09u},
        {"Lux = %d\r\n", 120u},
        {"ID = 0x%X \r\n", 0x50u},
        {"INT 1\r\n", 0u},
        {"Numerical overflow!/r/n", 0u},
        {"100%% at %d%%", 3u},
    };
    for (const Case &c : cases) {
        const Formatted got = ours(c.fmt, c.value);
        const std::string want = host(c.fmt, c.value);
        EXPECT_EQ(got.text, want) << c.fmt << " with " << c.value;
        EXPECT_EQ(got.result, int(want.size())) << c.fmt;
    }
}

TEST(FirmwareVfprintf, WritesWhatItDoesNotFormatAsItStandsAndTakesNoArgument)
{
    // Flags, width and length are not the firmware's: "%5d" comes out as
    // written, and the argument goes to the next conversion.
    EXPECT_EQ(ours("%5d|%d", 7).text, "%5d|7");
    EXPECT_EQ(ours("%ld %s", 1).text, "%ld %s");
    EXPECT_EQ(ours("ends in %").text, "ends in %");
}

} // namespace
