/*
 * Builds the text of bus transactions on one hex formatter; a complete read line is the
 * outcome-less read followed by its result, so a line written in two parts matches one written
 * whole.
 */
#include "bus_listing.h"

namespace sim::listing {

std::string hex(const uint8_t *bytes, size_t n)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(n * 3);
    for (size_t i = 0; i < n; i++) {
        if (i)
            s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 0xF];
    }
    return s;
}

std::string write(const uint8_t *bytes, size_t n)
{
    // With no bytes the separating space goes too.
    return n ? "W " + hex(bytes, n) : "W";
}

std::string read(uint8_t cmd, size_t n)
{
    return "R " + hex(cmd) + " " + std::to_string(n);
}

std::string result(const uint8_t *data, size_t n)
{
    return n ? " -> " + hex(data, n) : " ->";
}

std::string read(uint8_t cmd, const uint8_t *data, size_t n)
{
    return read(cmd, n) + result(data, n);
}

} // namespace sim::listing
