// The documents the bridge publishes: the state of a reading, and Home
// Assistant's discovery configurations for this monitor's entities.
#pragma once

#include "console_parser.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

struct Names {
    std::string topic_prefix, discovery_prefix, id;

    std::string status() const { return topic_prefix + "/" + id + "/status"; }
    std::string state() const { return topic_prefix + "/" + id + "/state"; }
    std::string chip() const { return topic_prefix + "/" + id + "/chip_id"; }
    // Home Assistant's own availability, "online" when it (re)starts.
    std::string assistant_status() const { return discovery_prefix + "/status"; }
};

// A JSON string literal, quotes included.
std::string json_string(std::string_view text);

// 2026-12-20T17:00:00.123Z
std::string utc_time(std::int64_t ms_since_epoch);

// {"illuminance":120,"int":0,"time":"..."}, or with "saturated":true and no
// illuminance.
std::string state_json(const Reading &r);

// "0x50", as the chip's ID line shows it.
std::string chip_text(unsigned chip_id);

struct Document {
    std::string topic, payload;
};

// The discovery configurations: illuminance, the INT line, the chip id.
std::vector<Document> discovery_documents(const Names &names, std::string_view version);

} // namespace bridge
