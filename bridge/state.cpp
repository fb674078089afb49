/*
 * Formats a light state as a JSON object, and a chip ID as hex, by appending to strings.
 * state_json takes its timestamp from utc_time and quotes it through json_string. The functions
 * share no state and keep none between calls.
 */
#include "state.h"

#include <cstdio>
#include <ctime>

namespace bridge {

std::string json_string(std::string_view text) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as negative, below 0x20, and get
    // escaped.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                (void)std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string utc_time(std::int64_t ms) {
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    int millis = static_cast<int>(ms % 1000);
    // Division truncates toward zero, so times before 1970 need a borrow: -1 ms gives 0 s and -1
    // ms, which becomes -1 s and 999 ms.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buf[96];
    (void)std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buf;
}

std::string state_json(const State &s) {
    std::string out = "{";
    // One of these two always comes first, so every later member can start with a comma.
    if (s.saturated) out += "\"saturated\":true";
    else out += "\"illuminance\":" + std::to_string(s.lux);
    if (s.interval) {
        if (!s.saturated) {
            out += ",\"min\":" + std::to_string(s.min);
            out += ",\"max\":" + std::to_string(s.max);
        }
        out += ",\"count\":" + std::to_string(s.count);
        if (s.saturated_count != 0)
            out += ",\"saturated_count\":" + std::to_string(s.saturated_count);
    }
    out += ",\"int\":" + std::to_string(s.int_line);
    out += ",\"time\":" + json_string(utc_time(s.time_ms)) + "}";
    return out;
}

std::string chip_text(unsigned chip_id) {
    // The mask limits the text to "0xFF", which fits with its terminator.
    char buf[8];
    (void)std::snprintf(buf, sizeof buf, "0x%X", chip_id & 0xFFu);
    return buf;
}

} // namespace bridge
