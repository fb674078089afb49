// luxmon-mqtt against a real Mosquitto, as Home Assistant finds it: the
// device document replacing the per-entity ones an earlier version left
// retained, and the states of an interval on the state topic.
#include "broker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unistd.h>

using namespace bridgetest;
using nlohmann::json;

namespace {

auto states_at_least(const std::string &id, std::size_t n) {
    return [id, n](const std::vector<Message> &ms) { return states(ms, id).size() >= n; };
}

void publish(int port, const std::string &topic, const std::string &payload, bool retain) {
    std::vector<std::string> argv{"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                                  std::to_string(port), "-q", "1", "-t", topic, "-m", payload};
    if (retain) argv.push_back("-r");
    Process pub(argv);
    ASSERT_TRUE(pub.wait(10));
    ASSERT_EQ(pub.shell_status(), 0) << pub.err();
}

// Everything the broker keeps retained under `prefix`: a new subscriber's
// messages up to a marker published after it subscribed, which the broker
// sends behind the retained ones.
std::map<std::string, std::string> retained_under(int port, const std::string &prefix) {
    Subscriber fresh(port, prefix + "/#");
    const std::string marker = prefix + "/zz-end-of-retained";
    publish(port, marker, "x", false);
    EXPECT_TRUE(fresh.wait_for(
        [&](const std::vector<Message> &ms) {
            return std::any_of(ms.begin(), ms.end(), [&](const Message &m) { return m.topic == marker; });
        },
        10));
    std::map<std::string, std::string> out;
    for (const auto &m : fresh.messages()) {
        if (m.topic == marker) break;
        EXPECT_TRUE(m.retained) << m.topic;
        out[m.topic] = m.payload;
    }
    return out;
}

std::vector<std::string> topics_of(const std::vector<Message> &ms) {
    std::vector<std::string> out;
    for (const auto &m : ms) out.push_back(m.topic + (m.payload.empty() ? " (empty)" : ""));
    return out;
}

} // namespace

// A broker that still holds the per-entity documents of an earlier version:
// the bridge announces their migration, publishes the device document, then
// empties them, so Home Assistant keeps its entities and no ghost is left.
// A reconnect sends the device document alone.
TEST(HomeAssistant, UpgradeFromPerEntityDocuments) {
    Broker broker;
    const std::vector<std::string> old = {"homeassistant/sensor/up/illuminance/config",
                                          "homeassistant/binary_sensor/up/int/config",
                                          "homeassistant/sensor/up/chip_id/config"};
    for (const auto &t : old)
        publish(broker.port(), t, R"({"name":"left by an earlier version","object_id":"x"})", true);
    ASSERT_EQ(retained_under(broker.port(), "homeassistant").size(), 3u);

    Relay relay(broker.port());
    Subscriber live(broker.port(), "homeassistant/#");
    Process bridge({bridge_binary(), "--host", "127.0.0.1", "--port", std::to_string(relay.port()),
                    "--id", "up", "--stdin"});
    auto live_on_old = [&](const std::vector<Message> &ms) {
        std::size_t n = 0;
        for (const auto &m : ms) n += m.payload.empty() && !m.retained;
        return n >= old.size();
    };
    ASSERT_TRUE(live.wait_for(live_on_old, 20)) << bridge.err();
    const std::string device = "homeassistant/device/up/config";
    std::vector<std::string> seen;
    for (const auto &m : live.messages())
        if (!m.retained) seen.push_back(m.topic + (m.payload.empty() ? " (empty)" : ""));
    std::vector<std::string> expected;
    for (const auto &t : old) expected.push_back(t);
    expected.push_back(device);
    for (const auto &t : old) expected.push_back(t + " (empty)");
    EXPECT_EQ(seen, expected);
    for (const auto &m : live.messages()) {
        if (!m.retained && m.topic != device && !m.payload.empty()) {
            EXPECT_EQ(json::parse(m.payload), json({{"migrate_discovery", true}})) << m.topic;
        }
    }

    auto kept = retained_under(broker.port(), "homeassistant");
    ASSERT_EQ(kept.size(), 1u) << kept.begin()->first;
    auto doc = json::parse(kept[device]);
    EXPECT_EQ(doc["components"]["illuminance"]["default_entity_id"], "sensor.luxmon_up_illuminance");
    EXPECT_EQ(doc["components"]["int"]["default_entity_id"], "binary_sensor.luxmon_up_int");
    EXPECT_EQ(doc["components"]["chip_id"]["default_entity_id"], "sensor.luxmon_up_chip_id");
    EXPECT_EQ(doc["origin"]["name"], "luxmon-mqtt");
    EXPECT_EQ(doc["origin"]["sw_version"], doc["device"]["sw_version"]);

    // The connection cut and back: the device document again, nothing else.
    live.clear();
    relay.cut();
    for (int i = 0; i < 600 && bridge.err().find("lost the broker") == std::string::npos; ++i)
        usleep(50000);
    ASSERT_NE(bridge.err().find("lost the broker"), std::string::npos) << bridge.err();
    relay.resume();
    ASSERT_TRUE(live.wait_for(
        [&](const std::vector<Message> &ms) {
            return std::any_of(ms.begin(), ms.end(), [&](const Message &m) { return m.topic == device; });
        },
        60))
        << bridge.err();
    bridge.close_stdin();
    ASSERT_TRUE(bridge.wait(15));
    EXPECT_EQ(topics_of(live.messages()), std::vector<std::string>{device});
    EXPECT_EQ(retained_under(broker.port(), "homeassistant").size(), 1u);
}

// A long interval, so every state before the end comes from a change: the
// first reading at once; the readings within 20 % wait; a jump publishes the
// interval so far and the reading itself; an INT change too, closing an
// interval of saturated readings only; the light back in range at once; the
// console's end sends what is left.
TEST(HomeAssistant, IntervalStatesOnTheBroker) {
    Broker broker;
    Subscriber live(broker.port(), "luxmon/#");
    Process bridge({bridge_binary(), "--host", "127.0.0.1", "--port", std::to_string(broker.port()),
                    "--id", "iv", "--interval", "3600", "--stdin"});
    bridge.write_stdin(cycle(100, 0));
    ASSERT_TRUE(live.wait_for(states_at_least("iv", 1), 20)) << bridge.err();
    bridge.write_stdin(cycle(104, 0) + cycle(96, 0) + cycle(101, 0));
    bridge.write_stdin(cycle(300, 0)); // +200 %
    ASSERT_TRUE(live.wait_for(states_at_least("iv", 3), 20)) << bridge.err();
    bridge.write_stdin(saturated_cycle(0) + saturated_cycle(0)); // no value: they wait
    bridge.write_stdin(saturated_cycle(1));                    // INT 1: at once
    ASSERT_TRUE(live.wait_for(states_at_least("iv", 5), 20)) << bridge.err();
    bridge.write_stdin(cycle(310, 1) + cycle(290, 1));
    bridge.close_stdin();
    ASSERT_TRUE(bridge.wait(30));
    EXPECT_EQ(bridge.shell_status(), 0) << bridge.err();
    ASSERT_TRUE(live.wait_for(states_at_least("iv", 7), 10)) << bridge.err();
    auto got = states(live.messages(), "iv");
    for (auto &s : got) {
        EXPECT_TRUE(s["time"].is_string());
        s.erase("time");
    }
    const std::vector<json> expected = {
        json::parse(R"({"illuminance":100,"min":100,"max":100,"count":1,"int":0})"),
        json::parse(R"({"illuminance":100,"min":96,"max":104,"count":3,"int":0})"),
        json::parse(R"({"illuminance":300,"min":300,"max":300,"count":1,"int":0})"),
        json::parse(R"({"saturated":true,"count":0,"saturated_count":2,"int":0})"),
        json::parse(R"({"saturated":true,"count":0,"saturated_count":1,"int":1})"),
        json::parse(R"({"illuminance":310,"min":310,"max":310,"count":1,"int":1})"),
        json::parse(R"({"illuminance":290,"min":290,"max":290,"count":1,"int":1})"),
    };
    EXPECT_EQ(got, expected);
    EXPECT_NE(bridge.err().find("10 readings"), std::string::npos) << bridge.err();
}

// A short interval with the console still open: its state comes by the
// clock, not by a reading or the end of the console.
TEST(HomeAssistant, IntervalEndsByTheClock) {
    Broker broker;
    Subscriber live(broker.port(), "luxmon/#");
    Process bridge({bridge_binary(), "--host", "127.0.0.1", "--port", std::to_string(broker.port()),
                    "--id", "clk", "--interval", "1", "--stdin"});
    bridge.write_stdin(cycle(50, 0) + cycle(52, 0) + cycle(54, 0));
    ASSERT_TRUE(live.wait_for(states_at_least("clk", 2), 30)) << bridge.err();
    auto got = states(live.messages(), "clk");
    EXPECT_EQ(got[1]["illuminance"], 53);
    EXPECT_EQ(got[1]["count"], 2);
    EXPECT_TRUE(bridge.running());
    bridge.close_stdin();
    ASSERT_TRUE(bridge.wait(15));
    EXPECT_EQ(states(live.messages(), "clk").size(), 2u);
}
