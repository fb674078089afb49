// luxmon-mqtt's MQTT session against a real Mosquitto when the network, the
// broker or another client misbehaves: stalls, silent name servers, floods,
// refusals, a second bridge with the same id, TLS settings lost on the way.
#include "broker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mosquitto.h>
#include <thread>
#include <unistd.h>

using namespace bridgetest;
using nlohmann::json;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::vector<std::string> bridge_at(const std::string &host, int port, const std::string &id,
                                   const std::vector<std::string> &extra = {}) {
    std::vector<std::string> argv{bridge_binary(), "--host", host, "--port", std::to_string(port),
                                  "--id", id};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("--stdin");
    return argv;
}

std::size_t count(const std::vector<Message> &ms, const std::string &topic,
                  const std::string &payload = "") {
    std::size_t n = 0;
    for (const auto &m : ms) n += m.topic == topic && (payload.empty() || m.payload == payload);
    return n;
}

auto at_least(const std::string &topic, std::size_t n, const std::string &payload = "") {
    return [=](const std::vector<Message> &ms) { return count(ms, topic, payload) >= n; };
}

// Waits until `text` is in the process's standard error.
bool err_says(const Process &p, const std::string &text, double timeout_s) {
    const auto start = std::chrono::steady_clock::now();
    while (seconds_since(start) < timeout_s) {
        if (p.err().find(text) != std::string::npos) return true;
        usleep(50000);
    }
    return false;
}

std::size_t occurrences(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::size_t lines(const std::string &text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The peak resident memory of a process, in kB (VmHWM).
long peak_rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = -1;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> value;
            break;
        }
        status.ignore(1 << 12, '\n');
    }
    return value;
}

// A client of the broker sending `n` messages as fast as it can, at QoS 0.
void flood(int port, const std::string &topic, const std::string &payload, int n) {
    mosquitto *m = mosquitto_new(nullptr, true, nullptr);
    ASSERT_EQ(mosquitto_connect(m, "127.0.0.1", port, 30), MOSQ_ERR_SUCCESS);
    for (int i = 0; i < n; ++i) {
        mosquitto_publish(m, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.c_str(), 0, false);
        if (i % 100 == 0) mosquitto_loop(m, 0, 1);
    }
    while (mosquitto_want_write(m)) mosquitto_loop(m, 10, 1);
    mosquitto_disconnect(m);
    mosquitto_loop(m, 10, 1);
    mosquitto_destroy(m);
}

} // namespace

// Readings, status and discovery all go out at QoS 1 and arrive so at a QoS 1
// subscriber, over MQTT 5 when the broker speaks it.
TEST(SessionFaults, EverythingAtQos1OverMqtt5) {
    Broker broker;
    Subscriber live(broker.port());
    Process bridge(bridge_at("127.0.0.1", broker.port(), "qos"));
    bridge.write_stdin("ID = 0x50 \r\n" + cycle(1, 0) + cycle(2, 0) + cycle(3, 0));
    ASSERT_TRUE(live.wait_for(at_least("luxmon/qos/state", 3), 20)) << bridge.err();
    bridge.close_stdin();
    ASSERT_TRUE(bridge.wait(15));
    EXPECT_EQ(bridge.shell_status(), 0) << bridge.err();
    for (const auto &m : live.messages()) {
        if (m.topic.find("/qos/") == std::string::npos) continue;
        EXPECT_EQ(m.qos, 1) << m.topic;
    }
    EXPECT_NE(testkit::slurp(broker.log_path()).find("as luxmon-mqtt-qos (p5,"), std::string::npos)
        << testkit::slurp(broker.log_path());
}

// A broker without MQTT 5, in front of the real one: it refuses the MQTT 5
// CONNECT as 3.1.1 says to, or closes the connection on it without a word.
// The bridge speaks 3.1.1 to it, as the broker's log shows, and the
// readings arrive.
TEST(SessionFaults, BrokerWithoutMqtt5) {
    const std::pair<const char *, Mqtt5Connect> cases[] = {
        {"refused", Mqtt5Connect::refused},
        {"closed", Mqtt5Connect::closed},
    };
    for (const auto &[name, answer] : cases) {
        SCOPED_TRACE(name);
        Broker broker;
        Relay relay(broker.port(), answer);
        Subscriber live(broker.port());
        Process bridge(bridge_at("127.0.0.1", relay.port(), "v311"));
        bridge.write_stdin(cycle(1, 0) + cycle(2, 0) + cycle(3, 0));
        ASSERT_TRUE(live.wait_for(at_least("luxmon/v311/state", 3), 60)) << bridge.err();
        bridge.close_stdin();
        ASSERT_TRUE(bridge.wait(15));
        EXPECT_EQ(bridge.shell_status(), 0) << bridge.err();
        EXPECT_EQ(occurrences(bridge.err(), "using 3.1.1"), 1u) << bridge.err();
        for (const auto &m : live.on("luxmon/v311/state")) EXPECT_EQ(m.qos, 1);
        EXPECT_NE(testkit::slurp(broker.log_path()).find("as luxmon-mqtt-v311 (p2,"),
                  std::string::npos)
            << testkit::slurp(broker.log_path());
        std::printf("%s: %s", name, bridge.err().c_str());
    }
}

// A close on the MQTT 5 CONNECT that is not the version's doing (a proxy
// whose broker is not there yet): 3.1.1 gets its one try, is closed as well,
// and the bridge meets the broker in MQTT 5 once it is there.
TEST(SessionFaults, CloseNotForTheVersionKeepsMqtt5) {
    Broker broker;
    // Closes the MQTT 5 CONNECT, and the 3.1.1 one too, with nothing to relay it to.
    Relay relay(free_port(), Mqtt5Connect::closed);
    Subscriber live(broker.port());
    Process bridge(bridge_at("127.0.0.1", relay.port(), "back5"));
    ASSERT_TRUE(err_says(bridge, "closes them unanswered", 30)) << bridge.err();
    relay.answer_mqtt5(Mqtt5Connect::relayed);
    relay.retarget(broker.port());
    bridge.write_stdin(cycle(4, 0));
    ASSERT_TRUE(live.wait_for(at_least("luxmon/back5/state", 1), 60)) << bridge.err();
    bridge.close_stdin();
    ASSERT_TRUE(bridge.wait(15));
    EXPECT_EQ(bridge.shell_status(), 0) << bridge.err();
    EXPECT_EQ(bridge.err().find("3.1.1"), std::string::npos) << bridge.err();
    EXPECT_NE(testkit::slurp(broker.log_path()).find("as luxmon-mqtt-back5 (p5,"),
              std::string::npos)
        << testkit::slurp(broker.log_path());
    std::printf("%s", bridge.err().c_str());
}

// Any client may send "online" on Home Assistant's status topic, as often as
// it likes: the announcements coalesce, so memory stays bounded and the
// readings after the flood are not stuck behind thousands of documents.
TEST(SessionFaults, OnlineFloodCoalesces) {
    Broker broker;
    Subscriber live(broker.port());
    Process bridge(bridge_at("127.0.0.1", broker.port(), "flood"));
    const std::string config = "homeassistant/sensor/flood/illuminance/config";
    // What the bridge sent, as the broker logged it (a subscriber would see
    // no more than the broker queues for it).
    auto announcements = [&] {
        const std::string log = testkit::slurp(broker.log_path());
        const std::string sent = "Received PUBLISH from luxmon-mqtt-flood (d0, q1, r1, m";
        std::size_t n = 0;
        for (auto at = log.find(sent); at != std::string::npos; at = log.find(sent, at + 1))
            n += log.compare(log.find('\'', at) + 1, config.size(), config) == 0;
        return n;
    };
    ASSERT_TRUE(live.wait_for(at_least(config, 1), 10)) << bridge.err();
    const long rss_before = peak_rss_kb(bridge.pid());
    const char *n = std::getenv("ONLINE_FLOOD");
    const int online = n ? std::atoi(n) : 20000;
    flood(broker.port(), "homeassistant/status", "online", online);
    const auto after_flood = std::chrono::steady_clock::now();
    // The flood has reached the bridge once it announced again.
    ASSERT_TRUE(live.wait_for(at_least(config, 2), 60)) << bridge.err();
    bridge.write_stdin(cycle(77, 0));
    EXPECT_TRUE(live.wait_for(at_least("luxmon/flood/state", 1), 60)) << bridge.err();
    const double late_s = seconds_since(after_flood);
    const long rss_after = peak_rss_kb(bridge.pid());
    bridge.close_stdin();
    ASSERT_TRUE(bridge.wait(15));
    EXPECT_EQ(bridge.shell_status(), 0) << bridge.err();
    const std::size_t announced = announcements();
    std::printf("online flood: %d messages; %zu announcements; peak RSS %ld kB before, %ld kB "
                "after; a reading after it arrived %.2f s after the flood was sent\n",
                online, announced, rss_before, rss_after, late_s);
    // Each announcement waits for the last one to be acknowledged, and for
    // its turn, so a flood gives a handful, not one per message.
    EXPECT_LT(announced, static_cast<std::size_t>(online / 10));
}

// Prefixes that cannot work are refused before anything connects: the
// broker's own $ topics, and a discovery prefix whose status topic is the
// bridge's own (it would take its own "online" for Home Assistant's, for ever).
TEST(SessionFaults, TopicsThatCannotWorkRefusedAtStart) {
    Broker broker;
    Subscriber live(broker.port());
    const std::vector<std::vector<std::string>> cases = {
        {"--topic-prefix", "$SYS"},
        {"--discovery-prefix", "$share/x"},
        {"--discovery-prefix", "luxmon/loop"},
        {"--topic-prefix", "a/b", "--discovery-prefix", "a/b/loop"},
    };
    for (const auto &extra : cases) {
        SCOPED_TRACE(extra.back());
        Process bridge(bridge_at("127.0.0.1", broker.port(), "loop", extra));
        if (!bridge.wait(10)) ADD_FAILURE() << "still running: " << bridge.err();
        EXPECT_EQ(bridge.shell_status(), 2);
        EXPECT_EQ(lines(bridge.err()), 1u) << bridge.err();
    }
    EXPECT_TRUE(live.messages().empty());
}

// What the broker refuses is counted and said, and the bridge ends non-zero:
// a denying ACL on the state topic, a message size limit below a state.
TEST(SessionFaults, BrokerRefusalsCountedAndReported) {
    testkit::ScratchDir dir("refusals");
    const std::string acl = dir / "acl";
    // Anonymous clients may read everything, and write all but the state.
    std::ofstream(acl) << "topic read #\ntopic write luxmon/+/status\ntopic write luxmon/+/chip_id\n"
                          "topic readwrite homeassistant/#\n";
    struct Case {
        const char *name;
        std::string extra;
    };
    const Case cases[] = {
        {"acl", "acl_file " + acl + "\n"},
        {"size", "message_size_limit 40\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Broker broker({}, c.extra);
        Subscriber live(broker.port());
        Process bridge(bridge_at("127.0.0.1", broker.port(), "deny"));
        for (int i = 1; i <= 10; ++i) bridge.write_stdin(cycle(i, 0));
        bridge.close_stdin();
        ASSERT_TRUE(bridge.wait(30)) << bridge.err();
        const std::string err = bridge.err();
        std::printf("%s: status %d\n%s", c.name, bridge.shell_status(), err.c_str());
        EXPECT_EQ(count(live.messages(), "luxmon/deny/state"), 0u);
        EXPECT_EQ(bridge.shell_status(), 1) << err;
        EXPECT_NE(err.find("10 readings refused by the broker"), std::string::npos) << err;
    }
}

// A broker that accepts TCP and never answers is named as such (not an
// "unknown error"); when it comes back, the first connection is said too.
TEST(SessionFaults, UnansweringBrokerAndTheFirstConnection) {
    Broker broker;
    Relay relay(broker.port());
    relay.stall();
    Subscriber live(broker.port());
    Process bridge(bridge_at("127.0.0.1", relay.port(), "mute"));
    ASSERT_TRUE(err_says(bridge, "does not answer", 60)) << bridge.err();
    EXPECT_EQ(bridge.err().find("Unknown error"), std::string::npos) << bridge.err();
    relay.resume();
    bridge.write_stdin(cycle(5, 0));
    ASSERT_TRUE(live.wait_for(at_least("luxmon/mute/state", 1), 60)) << bridge.err();
    EXPECT_TRUE(err_says(bridge, "connected to the broker", 10)) << bridge.err();
    bridge.close_stdin();
    ASSERT_TRUE(bridge.wait(15));
    EXPECT_EQ(bridge.shell_status(), 0) << bridge.err();
    std::printf("%s", bridge.err().c_str());
}

// SIGTERM while the network gives no answer at all: a connection that
// stalls, a name server that never answers. The unit allows 15 s; the bridge
// aims at 3 s (the figure is printed).
TEST(SessionFaults, StopWhateverTheNetworkDoes) {
    auto sigterm_ends = [](Process &bridge, const char *what) {
        const auto start = std::chrono::steady_clock::now();
        bridge.signal(SIGTERM);
        const bool ended = bridge.wait(15);
        std::printf("%s: SIGTERM to end %.2f s\n", what, seconds_since(start));
        return ended;
    };
    {
        Broker broker;
        Relay relay(broker.port());
        Subscriber live(broker.port());
        Process bridge(bridge_at("127.0.0.1", relay.port(), "stall"));
        ASSERT_TRUE(live.wait_for(at_least("luxmon/stall/status", 1, "online"), 10));
        relay.stall();
        bridge.write_stdin(cycle(1, 0) + cycle(2, 0));
        EXPECT_TRUE(sigterm_ends(bridge, "stalled connection")) << bridge.err();
        EXPECT_NE(bridge.err().find("2 readings not delivered"), std::string::npos)
            << bridge.err();
    }
    {
        SilentNameServer dns(30);
        Process bridge(dns.in_namespace(bridge_at("broker.invalid", 1883, "dns")));
        ASSERT_TRUE(dns.wait_for_queries(1, 20)) << bridge.err();
        bridge.write_stdin(cycle(1, 0));
        EXPECT_TRUE(sigterm_ends(bridge, "silent name server")) << bridge.err();
    }
}

// A name look-up that stalls holds up neither the console nor the readings'
// time stamps: each is stamped when its line came.
TEST(SessionFaults, LookupStallKeepsTimeStamps) {
    SilentNameServer dns(4);
    dns.enter();
    Broker broker;
    Subscriber live(broker.port());
    Process bridge(dns.in_namespace(bridge_at("broker.invalid", broker.port(), "ts")));
    ASSERT_TRUE(dns.wait_for_queries(1, 20)) << bridge.err();
    const int n = 6;
    for (int i = 1; i <= n; ++i) {
        bridge.write_stdin(cycle(i, 0));
        usleep(300000);
    }
    dns.add_host("broker.invalid", "127.0.0.1");
    ASSERT_TRUE(live.wait_for(at_least("luxmon/ts/state", n), 60)) << bridge.err();
    std::vector<std::string> times;
    for (const auto &m : live.on("luxmon/ts/state")) times.push_back(json::parse(m.payload)["time"]);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_LT(times[i - 1], times[i]);
    bridge.close_stdin();
    ASSERT_TRUE(bridge.wait(15));
}

// Where a plain-text broker takes the TLS broker's place, the bridge keeps
// trying with TLS only, and is back when TLS is. Then the CA file goes while
// the bridge runs: on the next reconnect TLS cannot be set up, and the bridge
// must stop, not try the port without TLS and without its login.
TEST(SessionFaults, TlsSettingsLostOnReconnect) {
    testkit::ScratchDir ca("ca"), server("server"), keep("keep");
    make_ca(ca.path(), "luxmon test CA");
    make_server_cert(server.path(), ca.path());
    const std::string cafile = keep / "ca.pem";
    std::ofstream(cafile) << testkit::slurp(ca / "ca.pem");
    Broker tls({server / "server.pem", server / "server.key", "", ""});
    Broker plain;
    Relay relay(tls.tls_port());
    Subscriber on_tls(tls.port()), on_plain(plain.port());
    Process bridge(bridge_at("localhost", relay.port(), "tls", {"--cafile", cafile}));
    ASSERT_TRUE(on_tls.wait_for(at_least("luxmon/tls/status", 1, "online"), 20)) << bridge.err();
    bridge.write_stdin(cycle(9, 0));
    ASSERT_TRUE(on_tls.wait_for(at_least("luxmon/tls/state", 1), 20)) << bridge.err();

    auto connections_to_plain = [&] {
        return occurrences(testkit::slurp(plain.log_path()), "New connection from");
    };
    relay.cut();
    relay.retarget(plain.port());
    relay.resume();
    // The subscriber's connection, and two tries of the bridge.
    for (int i = 0; i < 300 && connections_to_plain() < 3; ++i) usleep(100000);
    EXPECT_GE(connections_to_plain(), 3u) << bridge.err();
    relay.cut();
    relay.retarget(tls.tls_port());
    relay.resume();
    ASSERT_TRUE(on_tls.wait_for(at_least("luxmon/tls/status", 2, "online"), 60)) << bridge.err();
    EXPECT_TRUE(on_plain.messages().empty()) << on_plain.messages().front().topic;
    EXPECT_TRUE(bridge.running());

    ASSERT_EQ(unlink(cafile.c_str()), 0);
    relay.cut();
    relay.retarget(plain.port());
    relay.resume();
    ASSERT_TRUE(bridge.wait(30)) << "still running: " << bridge.err();
    EXPECT_EQ(bridge.shell_status(), 1) << bridge.err();
    EXPECT_NE(bridge.err().find("TLS"), std::string::npos) << bridge.err();
    // Said once, after the loss that led to it.
    const std::string err = bridge.err();
    EXPECT_EQ(occurrences(err, "cannot set up TLS again"), 1u) << err;
    std::printf("%s", err.c_str());
    usleep(300000);
    EXPECT_TRUE(on_plain.messages().empty()) << on_plain.messages().front().topic;
}

// Two bridges with the same id take the session from each other. Each
// says so once and waits longer before the next try; the takeovers in 20 s
// are printed.
TEST(SessionFaults, SameIdTwiceIsDiagnosed) {
    Broker broker;
    Subscriber live(broker.port());
    Process first(bridge_at("127.0.0.1", broker.port(), "twin"));
    ASSERT_TRUE(live.wait_for(at_least("luxmon/twin/status", 1, "online"), 10));
    Process second(bridge_at("127.0.0.1", broker.port(), "twin"));
    const auto start = std::chrono::steady_clock::now();
    const std::string line = "another client using the id luxmon-mqtt-twin";
    ASSERT_TRUE(err_says(first, line, 30) || err_says(second, line, 1))
        << first.err() << second.err();
    while (seconds_since(start) < 20) usleep(100000);
    std::printf("same id twice: %zu times online in 20 s\n",
                count(live.messages(), "luxmon/twin/status", "online"));
    for (Process *p : {&first, &second}) {
        p->close_stdin();
        ASSERT_TRUE(p->wait(15));
        EXPECT_LE(occurrences(p->err(), line), 1u) << p->err();
    }
}
