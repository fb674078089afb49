/*
 * Turns readings and the chip id into the text that goes to the broker, and builds one
 * retained-style configuration per Home Assistant entity. Strings from outside pass through
 * json_string before they are joined into a payload, since the JSON is put together by hand. The
 * three configurations share a device identifier and an availability topic, and two of them read
 * the same state topic with templates that pick out the members state_json writes. A member
 * renamed in state_json must be renamed in those templates too.
 */
#include "discovery.h"

#include <cstdio>
#include <ctime>

namespace bridge {

std::string json_string(std::string_view text) {
    std::string out = "\"";
    // The unsigned type matters: as a negative char, a byte of 0x80 or more would pass the c <
    // 0x20 test. Here such bytes are copied unchanged, so UTF-8 text stays whole.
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
    // Division truncates toward zero, so a time before the epoch leaves a negative remainder: -1
    // ms becomes second -1 and 999 ms, which prints as 1969-12-31T23:59:59.999Z.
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

std::string state_json(const Reading &r) {
    std::string out = "{";
    if (r.saturated) out += "\"saturated\":true";
    else out += "\"illuminance\":" + std::to_string(r.lux);
    out += ",\"int\":" + std::to_string(r.int_line);
    out += ",\"time\":" + json_string(utc_time(r.time_ms)) + "}";
    return out;
}

std::string chip_text(unsigned chip_id) {
    // The mask keeps the number to two hex digits, so the text and its end fit in the buffer.
    char buf[8];
    (void)std::snprintf(buf, sizeof buf, "0x%X", chip_id & 0xFFu);
    return buf;
}

namespace {

// One entity's configuration; `fields` are its own members, already JSON.
Document entity(const Names &n, std::string_view version, const std::string &component,
                const std::string &object, const std::string &fields) {
    const std::string device_id = "luxmon_" + n.id;
    // `fields` must hold at least one member and no trailing comma, because the next piece starts
    // with one.
    std::string p = "{" + fields;
    p += ",\"unique_id\":" + json_string(device_id + "_" + object);
    p += ",\"object_id\":" + json_string(device_id + "_" + object);
    p += ",\"availability_topic\":" + json_string(n.status());
    p += ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"";
    p += ",\"device\":{\"identifiers\":[" + json_string(device_id) + "]";
    p += ",\"name\":" + json_string("luxmon " + n.id);
    p += ",\"model\":\"TSL2591\",\"sw_version\":" + json_string(version) + "}}";
    return {n.discovery_prefix + "/" + component + "/" + n.id + "/" + object + "/config", p};
}

} // namespace

std::vector<Document> discovery_documents(const Names &n, std::string_view version) {
    const std::string state = json_string(n.state());
    std::vector<Document> docs;
    // A saturated reading has no illuminance: the template gives None, which
    // Home Assistant shows as unknown rather than as 0 lx.
    docs.push_back(entity(
        n, version, "sensor", "illuminance",
        "\"name\":\"Illuminance\",\"device_class\":\"illuminance\","
        "\"unit_of_measurement\":\"lx\",\"state_class\":\"measurement\",\"state_topic\":" +
            state +
            ",\"value_template\":\"{{ value_json.illuminance if value_json.illuminance is "
            "defined else None }}\",\"json_attributes_topic\":" +
            state));
    // The template renders the number as text, so 1 matches payload_on and 0 payload_off.
    docs.push_back(entity(n, version, "binary_sensor", "int",
                          "\"name\":\"INT line\",\"state_topic\":" + state +
                              ",\"value_template\":\"{{ value_json.int }}\","
                              "\"payload_on\":\"1\",\"payload_off\":\"0\""));
    docs.push_back(entity(n, version, "sensor", "chip_id",
                          "\"name\":\"Chip ID\",\"entity_category\":\"diagnostic\","
                          "\"icon\":\"mdi:chip\",\"state_topic\":" +
                              json_string(n.chip())));
    return docs;
}

} // namespace bridge
