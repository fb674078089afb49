#include "discovery.h"

#include "state.h"

namespace bridge {

std::string device_topic(const Names &n) { return n.discovery_prefix + "/device/" + n.id + "/config"; }

std::vector<std::string> entity_topics(const Names &n) {
    const std::string base = n.discovery_prefix + "/";
    return {base + "sensor/" + n.id + "/illuminance/config",
            base + "binary_sensor/" + n.id + "/int/config",
            base + "sensor/" + n.id + "/chip_id/config"};
}

std::string entity_slug(std::string_view text) {
    std::string out;
    bool gap = false;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (gap && !out.empty()) out += '_';
            gap = false;
            out += c;
        } else {
            gap = true;
        }
    }
    return out;
}

namespace {

// One component of the device document, keyed by the object id the
// per-entity topic had, so Home Assistant matches the two in a migration.
// `fields` are its own members, already JSON.
std::string component(const Names &n, const std::string &platform, const std::string &object,
                      const std::string &fields) {
    const std::string device_id = "luxmon_" + n.id;
    std::string c = json_string(object) + ":{\"platform\":" + json_string(platform);
    c += "," + fields;
    c += ",\"unique_id\":" + json_string(device_id + "_" + object);
    c += ",\"default_entity_id\":" +
         json_string(platform + "." + entity_slug(device_id + "_" + object));
    c += ",\"availability_topic\":" + json_string(n.status());
    c += ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"}";
    return c;
}

std::string device_payload(const Names &n, const Origin &o) {
    const std::string state = json_string(n.state());
    std::string p = "{\"device\":{\"identifiers\":[" + json_string("luxmon_" + n.id) + "]";
    p += ",\"name\":" + json_string("luxmon " + n.id);
    p += ",\"model\":\"TSL2591\",\"sw_version\":" + json_string(o.sw_version) + "}";
    p += ",\"origin\":{\"name\":\"luxmon-mqtt\",\"sw_version\":" + json_string(o.sw_version);
    if (!o.support_url.empty()) p += ",\"support_url\":" + json_string(o.support_url);
    p += "},\"qos\":1,\"components\":{";
    // A saturated reading has no illuminance: the template gives None, which
    // Home Assistant shows as unknown rather than as 0 lx. The attributes are
    // the state without its time and INT line: a reading that changes
    // nothing leaves them as they were, so Home Assistant writes no new
    // state for it.
    p += component(
        n, "sensor", "illuminance",
        "\"name\":\"Illuminance\",\"device_class\":\"illuminance\","
        "\"unit_of_measurement\":\"lx\",\"state_class\":\"measurement\",\"state_topic\":" +
            state +
            ",\"value_template\":\"{{ value_json.illuminance if value_json.illuminance is "
            "defined else None }}\",\"json_attributes_topic\":" +
            state +
            ",\"json_attributes_template\":\"{{ dict(value_json.items() | rejectattr('0', "
            "'in', ['int', 'time'])) | tojson }}\"");
    p += ",";
    p += component(n, "binary_sensor", "int",
                   "\"name\":\"INT line\",\"state_topic\":" + state +
                       ",\"value_template\":\"{{ value_json.int }}\","
                       "\"payload_on\":\"1\",\"payload_off\":\"0\"");
    p += ",";
    p += component(n, "sensor", "chip_id",
                   "\"name\":\"Chip ID\",\"entity_category\":\"diagnostic\","
                   "\"icon\":\"mdi:chip\",\"state_topic\":" +
                       json_string(n.chip()));
    p += "}}";
    return p;
}

} // namespace

std::vector<Document> discovery_documents(const Names &n, const Origin &o, bool first) {
    std::vector<Document> docs;
    const auto old = entity_topics(n);
    // Home Assistant's migration: each per-entity document says it moves
    // (not retained: a message to whoever listens now), the device document
    // takes the entities over with their settings, then the old topics are
    // emptied so the broker no longer hands them out.
    if (first)
        for (const auto &t : old) docs.push_back({t, "{\"migrate_discovery\":true}", false});
    docs.push_back({device_topic(n), device_payload(n, o), true});
    if (first)
        for (const auto &t : old) docs.push_back({t, "", true});
    return docs;
}

} // namespace bridge
