// The state documents on <P>/<ID>/state, what a subscriber reads of the
// light: one JSON object per reading, or per interval of readings.
#pragma once

#include "console_parser.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace bridge {

// One published state. A single reading converts to one (`interval` false),
// published as the reading itself; an interval's carries min, max and count
// beside its mean.
struct State {
    std::int64_t time_ms = 0; // UTC of the (last) reading in it
    std::uint32_t lux = 0;    // the reading, or the interval's mean, rounded
    std::uint32_t min = 0, max = 0;
    std::uint32_t count = 0;           // readings in the mean
    std::uint32_t saturated_count = 0; // readings left out of it, saturated
    std::uint8_t int_line = 0;
    bool saturated = false; // no reading in range: no illuminance at all
    bool interval = false;

    State() = default;
    explicit State(const Reading &r)
        : time_ms(r.time_ms), lux(r.lux), min(r.lux), max(r.lux), count(r.saturated ? 0 : 1),
          saturated_count(r.saturated ? 1 : 0), int_line(r.int_line), saturated(r.saturated) {}
};

// A JSON string literal, quotes included.
std::string json_string(std::string_view text);

// 2026-12-20T17:00:00.123Z
std::string utc_time(std::int64_t ms_since_epoch);

// A reading: {"illuminance":120,"int":0,"time":"..."}, or "saturated":true
// in place of the illuminance. An interval:
// {"illuminance":118,"min":110,"max":131,"count":180,"int":0,"time":"..."},
// with "saturated_count" when some were saturated; with none in range
// {"saturated":true,"count":0,"saturated_count":180,...}.
std::string state_json(const State &s);

// "0x50", as the chip's ID line shows it.
std::string chip_text(unsigned chip_id);

} // namespace bridge
