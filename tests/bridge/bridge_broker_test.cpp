// luxmon-mqtt against a real Mosquitto: what a subscriber and Home Assistant
// see, through outages, restarts, signals, noise, a serial line and TLS.
#include "broker.h"
#include "console_parser.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace bridgetest;
using nlohmann::json;

namespace {

auto count_on(const std::string &topic, std::size_t n) {
    return [topic, n](const std::vector<Message> &ms) {
        std::size_t k = 0;
        for (const auto &m : ms) k += m.topic == topic;
        return k >= n;
    };
}

auto has(const std::string &topic, const std::string &payload) {
    return [topic, payload](const std::vector<Message> &ms) {
        for (const auto &m : ms)
            if (m.topic == topic && m.payload == payload) return true;
        return false;
    };
}

// The processes of a process group other than its leader.
std::vector<pid_t> group_members(pid_t group) {
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    while (dirent *e = d ? readdir(d) : nullptr) {
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0 || pid == group) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (pgrp == group && state != "Z") out.push_back(pid);
    }
    if (d) closedir(d);
    return out;
}

bool group_gone(pid_t group, double timeout_s) {
    for (int i = 0; i < static_cast<int>(timeout_s * 20); ++i) {
        if (group_members(group).empty()) return true;
        usleep(50000);
    }
    return false;
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
}

// Every lux line of a console transcript, as the console parser reads it:
// the value, or -1 where the driver's overflow message runs into it.
std::vector<long> lux_lines(const std::string &console) {
    std::vector<long> out;
    bridge::LineSplitter splitter;
    splitter.feed(console, [&](std::string_view text) {
        bridge::Line line = bridge::parse_line(text);
        if (line.kind == bridge::LineKind::lux) out.push_back(line.saturated ? -1L : static_cast<long>(line.value));
    });
    return out;
}

// 2026-12-20T17:00:00.123Z: a digit where the form has 0.
bool utc_time_form(const std::string &text) {
    const std::string form = "0000-00-00T00:00:00.000Z";
    if (text.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i)
        if (form[i] == '0' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i])
            return false;
    return true;
}

} // namespace

// luxmon on the bench under the bridge: the documents Home Assistant reads,
// their retained flags, and one state per cycle that matches the console.
TEST(Bridge, LuxmonReadingsAndDiscovery) {
    struct Case {
        const char *scenario;
        bool saturates;
    };
    for (const Case c : {Case{"window", false}, Case{"saturate", true}}) {
        SCOPED_TRACE(c.scenario);
        Broker broker;
        Subscriber live(broker.port());
        testkit::ScratchDir dir("bridge");
        const std::string console = dir / "console";
        // The program's output goes through tee, so the test has the console too.
        Process bridge(bridge_command(
            broker.port(), "pi1",
            {"--", "/bin/sh", "-c",
             "\"$0\" --cycles 5 " + std::string(c.scenario) + " -- \"$1\" | tee \"$2\"",
             luxbench_binary(), luxmon_binary(), console}));
        ASSERT_TRUE(bridge.wait(60)) << bridge.err();
        EXPECT_EQ(bridge.shell_status(), 0) << bridge.err();

        std::vector<long> printed = lux_lines(testkit::slurp(console));
        ASSERT_EQ(printed.size(), 5u);
        ASSERT_TRUE(live.wait_for(has("luxmon/pi1/status", "offline"), 10));
        auto got = states(live.messages(), "pi1");
        ASSERT_EQ(got.size(), printed.size());
        int saturated = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(got[i].dump());
            if (printed[i] < 0) {
                ++saturated;
                EXPECT_EQ(got[i]["saturated"], true);
                EXPECT_FALSE(got[i].contains("illuminance")); // never 0 lx
            } else {
                EXPECT_EQ(got[i]["illuminance"], printed[i]);
                EXPECT_FALSE(got[i].contains("saturated"));
            }
            EXPECT_TRUE(got[i]["int"] == 0 || got[i]["int"] == 1);
            EXPECT_TRUE(utc_time_form(got[i]["time"].get<std::string>())) << got[i]["time"];
        }
        EXPECT_EQ(saturated > 0, c.saturates);
        // luxmon's lines reach the bridge as they are printed, each reading
        // stamped when its line came: a cycle apart, not all at the end.
        for (std::size_t i = 1; i < got.size(); ++i)
            EXPECT_LT(got[i - 1]["time"].get<std::string>(), got[i]["time"].get<std::string>());
        auto status = live.on("luxmon/pi1/status");
        ASSERT_GE(status.size(), 2u);
        EXPECT_EQ(status.front().payload, "online");
        EXPECT_EQ(status.back().payload, "offline");

        // What a subscriber that comes later finds: all retained.
        Subscriber later(broker.port());
        ASSERT_TRUE(later.wait_for(
            [](const std::vector<Message> &ms) { return ms.size() >= 4; }, 10));
        std::map<std::string, Message> retained;
        for (const auto &m : later.messages()) {
            EXPECT_TRUE(m.retained) << m.topic;
            retained[m.topic] = m;
        }
        EXPECT_EQ(retained["luxmon/pi1/status"].payload, "offline");
        EXPECT_EQ(retained["luxmon/pi1/chip_id"].payload, "0x50");
        EXPECT_EQ(json::parse(retained["luxmon/pi1/state"].payload), got.back());

        auto device = json::parse(retained["homeassistant/device/pi1/config"].payload);
        auto sensor = device["components"]["illuminance"];
        EXPECT_EQ(sensor["device_class"], "illuminance");
        EXPECT_EQ(sensor["unit_of_measurement"], "lx");
        EXPECT_EQ(sensor["state_class"], "measurement");
        EXPECT_EQ(sensor["state_topic"], "luxmon/pi1/state");
        EXPECT_NE(sensor["value_template"].get<std::string>().find("value_json.illuminance"),
                  std::string::npos);
        EXPECT_EQ(sensor["availability_topic"], "luxmon/pi1/status");
        EXPECT_EQ(sensor["unique_id"], "luxmon_pi1_illuminance");
        EXPECT_EQ(device["device"]["identifiers"], json::array({"luxmon_pi1"}));
        EXPECT_EQ(device["device"]["model"], "TSL2591");
        EXPECT_EQ(device["device"]["name"], "luxmon pi1");
        EXPECT_TRUE(device["device"]["sw_version"].is_string());
        auto int_line = device["components"]["int"];
        EXPECT_EQ(int_line["state_topic"], "luxmon/pi1/state");
        EXPECT_EQ(int_line["value_template"], "{{ value_json.int }}");
        EXPECT_EQ(int_line["payload_on"], "1");
        EXPECT_EQ(int_line["availability_topic"], "luxmon/pi1/status");
        auto chip = device["components"]["chip_id"];
        EXPECT_EQ(chip["state_topic"], "luxmon/pi1/chip_id");
        EXPECT_EQ(chip["entity_category"], "diagnostic");
    }
}

// Noise on the console is skipped and counted; memory stays bounded by the
// line limit; the readings after it are published.
TEST(Bridge, HostileConsoleText) {
    Broker broker;
    Subscriber live(broker.port());
    Process bridge(bridge_command(broker.port(), "noisy", {"--stdin"}));
    std::string noise;
    for (int i = 0; i < 300; ++i) noise += static_cast<char>((i * 37 + 11) % 256 == 10 ? 0 : (i * 37 + 11) % 256);
    bridge.write_stdin(noise + "\n");                       // binary noise
    bridge.write_stdin(std::string("Lux = \0\0\0 5\r\n", 13)); // NUL bytes
    bridge.write_stdin("INT 1\r\nLux = 300000\r\n\r\n");    // beyond the sensor's reach
    bridge.write_stdin("INT 7\r\nLux = 3\r\n\r\n");          // no such INT state
    bridge.write_stdin(std::string(200 * 1024, 'A'));       // 200 KB with no end ...
    bridge.write_stdin("\r\n" + cycle(11, 0) + cycle(12, 1) + "Numerical overflow!/r/nLux = 0\r\n");
    bridge.write_stdin(std::string(200 * 1024, 'B'));       // ... and at the very end
    bridge.close_stdin();
    ASSERT_TRUE(bridge.wait(30));
    EXPECT_EQ(bridge.shell_status(), 0) << bridge.err();
    // Skipped: the noise and the two 200 KB lines (too long), the NULs, 300000
    // and INT 7. Incomplete: the cycles of 300000 and of INT 7, and the
    // overflow line with no INT report before it.
    EXPECT_NE(bridge.err().find("luxmon-mqtt: 2 readings; 6 console lines skipped (3 too long); "
                                "3 cycles incomplete"),
              std::string::npos)
        << bridge.err();
    ASSERT_TRUE(live.wait_for(has("luxmon/noisy/status", "offline"), 10));
    auto got = states(live.messages(), "noisy");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["illuminance"], 11);
    EXPECT_EQ(got[0]["int"], 0);
    EXPECT_EQ(got[1]["illuminance"], 12);
    EXPECT_EQ(got[1]["int"], 1);
}

// The driver's overflow message run together with "Lux = 0" is a saturated
// reading, never 0 lx.
TEST(Bridge, SaturationIsNotDarkness) {
    Broker broker;
    Subscriber live(broker.port());
    Process bridge(bridge_command(broker.port(), "sat", {"--stdin"}));
    bridge.write_stdin("ID = 0x50 \r\n" + cycle(0, 1) + saturated_cycle(0));
    bridge.close_stdin();
    ASSERT_TRUE(bridge.wait(30));
    ASSERT_TRUE(live.wait_for(count_on("luxmon/sat/state", 2), 10));
    auto got = states(live.messages(), "sat");
    EXPECT_EQ(got[0], json::parse(R"({"illuminance":0,"int":1,"time":")" +
                                  got[0]["time"].get<std::string>() + "\"}"));
    EXPECT_EQ(got[1]["saturated"], true);
    EXPECT_EQ(got[1]["int"], 0);
    EXPECT_FALSE(got[1].contains("illuminance"));
}

// A relay between the bridge and the broker closes for a few seconds while
// readings keep coming: every one of them arrives, in order.
TEST(Bridge, NetworkCutLosesNoReading) {
    Broker broker;
    Relay relay(broker.port());
    Subscriber live(broker.port());
    Process bridge(bridge_command(relay.port(), "cut", {"--stdin"}));
    ASSERT_TRUE(live.wait_for(has("luxmon/cut/status", "online"), 10));
    const int total = 80, cut_at = 10, back_at = 50; // a reading every 100 ms
    for (int i = 1; i <= total; ++i) {
        if (i == cut_at) relay.cut();
        if (i == back_at) relay.resume();
        bridge.write_stdin(cycle(i, i % 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(live.wait_for(count_on("luxmon/cut/state", total), 40)) << bridge.err();
    bridge.close_stdin();
    ASSERT_TRUE(bridge.wait(30));
    EXPECT_EQ(bridge.shell_status(), 0);
    auto got = states(live.messages(), "cut");
    std::vector<int> delivered;
    for (auto &s : got)
        if (delivered.empty() || delivered.back() != s["illuminance"])
            delivered.push_back(s["illuminance"]);
    std::vector<int> made;
    for (int i = 1; i <= total; ++i) made.push_back(i);
    EXPECT_EQ(delivered, made) << bridge.err();
    int during = 0;
    for (int v : delivered) during += v >= cut_at && v < back_at;
    std::printf("outage: %d readings made, %zu delivered (%zu messages), %d of them made "
                "during the %.1f s cut\n",
                total, delivered.size(), got.size(), during, (back_at - cut_at) / 10.0);
    EXPECT_NE(bridge.err().find("lost the broker"), std::string::npos);
    EXPECT_NE(bridge.err().find("connected to the broker again"), std::string::npos);
}

// With the broker away longer than the queue holds, the oldest go first,
// with a count on standard error; the newest arrive in order.
TEST(Bridge, FullQueueDropsTheOldest) {
    Broker broker;
    Relay relay(broker.port());
    relay.cut();
    Subscriber live(broker.port());
    Process bridge(bridge_command(relay.port(), "q", {"--stdin", "--queue-size", "5"}));
    for (int i = 1; i <= 20; ++i) bridge.write_stdin(cycle(i, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    relay.resume();
    ASSERT_TRUE(live.wait_for(count_on("luxmon/q/state", 5), 40)) << bridge.err();
    bridge.close_stdin();
    ASSERT_TRUE(bridge.wait(30));
    std::vector<int> delivered;
    for (auto &s : states(live.messages(), "q")) delivered.push_back(s["illuminance"]);
    EXPECT_EQ(delivered, (std::vector<int>{16, 17, 18, 19, 20}));
    EXPECT_NE(bridge.err().find("queue full (5 readings)"), std::string::npos) << bridge.err();
    EXPECT_NE(bridge.err().find("15 readings dropped"), std::string::npos) << bridge.err();
}

// A broker restart loses every retained message: status and discovery come
// back by themselves; Home Assistant announcing itself gets them again too.
TEST(Bridge, BrokerRestartAndAssistantAnnouncement) {
    Broker broker;
    Process bridge(bridge_command(broker.port(), "rs", {"--stdin"}));
    bridge.write_stdin("ID = 0x50 \r\n" + cycle(5, 0));
    {
        Subscriber before(broker.port());
        ASSERT_TRUE(before.wait_for(count_on("luxmon/rs/state", 1), 10));
    }
    broker.stop();
    broker.start();
    Subscriber after(broker.port());
    // Every document the bridge announces; `retained`: each as the broker
    // holds it for a new subscriber, not only as it went by live.
    auto discovery_back = [](bool retained) {
        return [retained](const std::vector<Message> &ms) {
            int n = 0;
            for (const auto &m : ms)
                n += (m.retained || !retained) && m.topic.find("/rs/") != std::string::npos &&
                     m.topic.rfind("homeassistant/", 0) == 0;
            return n >= 1 && has("luxmon/rs/status", "online")(ms) &&
                   has("luxmon/rs/chip_id", "0x50")(ms);
        };
    };
    ASSERT_TRUE(after.wait_for([](const std::vector<Message> &ms) {
        return has("luxmon/rs/status", "online")(ms);
    }, 40)) << bridge.err();
    // The documents may still be on their way when the status is seen, and
    // those published after a subscription arrive live, without the retained
    // flag: wait until all are there, then a new subscriber must find each
    // retained.
    ASSERT_TRUE(after.wait_for(discovery_back(false), 40)) << bridge.err();
    {
        Subscriber check(broker.port());
        ASSERT_TRUE(check.wait_for(discovery_back(true), 10)) << bridge.err();
    }
    // Home Assistant (re)starts and says so.
    Subscriber watch(broker.port(), "homeassistant/device/rs/config");
    ASSERT_TRUE(watch.wait_for(count_on("homeassistant/device/rs/config", 1), 10));
    Process announce({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                      std::to_string(broker.port()), "-t", "homeassistant/status", "-m", "online"});
    ASSERT_TRUE(announce.wait(10));
    ASSERT_TRUE(watch.wait_for(count_on("homeassistant/device/rs/config", 2), 10));
    bridge.close_stdin();
    ASSERT_TRUE(bridge.wait(30));
}

// SIGTERM: SIGINT to luxmon, its farewell flushes what it printed, the bridge
// publishes offline and ends 0. kill -9: the broker publishes the will, and
// luxmon does not stay behind.
TEST(Bridge, StopSignalsAndTheWill) {
    for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        Broker broker;
        Subscriber live(broker.port());
        Process bridge(bridge_command(broker.port(), "sig",
                                      {"--", luxbench_binary(), "window", "--", luxmon_binary()}));
        ASSERT_TRUE(live.wait_for(has("luxmon/sig/status", "online"), 10));
        // Readings come while luxmon runs, not only with its farewell.
        ASSERT_TRUE(live.wait_for(count_on("luxmon/sig/state", 2), 20)) << bridge.err();
        ASSERT_FALSE(group_members(bridge.pid()).empty()); // luxmon runs
        bridge.signal(sig);
        ASSERT_TRUE(bridge.wait(15)) << "the bridge did not end";
        EXPECT_EQ(bridge.shell_status(), sig == SIGKILL ? 128 + SIGKILL : 0) << bridge.err();
        EXPECT_TRUE(group_gone(bridge.pid(), 5)) << "luxmon lingers";
        ASSERT_TRUE(live.wait_for(has("luxmon/sig/status", "offline"), 10));
        Subscriber later(broker.port(), "luxmon/sig/status");
        ASSERT_TRUE(later.wait_for(count_on("luxmon/sig/status", 1), 10));
        EXPECT_EQ(later.messages().front().payload, "offline");
        EXPECT_TRUE(later.messages().front().retained);
    }
}

// A program that ignores SIGINT is killed after its 5 s of grace.
TEST(Bridge, ProgramDeafToSigintIsKilled) {
    Broker broker;
    Subscriber live(broker.port());
    Process bridge(bridge_command(broker.port(), "deaf",
                                  {"--", "/bin/sh", "-c", "trap '' INT; exec sleep 60"}));
    ASSERT_TRUE(live.wait_for(has("luxmon/deaf/status", "online"), 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the shell set its trap
    auto start = std::chrono::steady_clock::now();
    bridge.signal(SIGTERM);
    ASSERT_TRUE(bridge.wait(20));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(bridge.shell_status(), 0);
    EXPECT_GE(took, 4.5) << bridge.err(); // it had its grace
    EXPECT_TRUE(group_gone(bridge.pid(), 2));
    EXPECT_TRUE(live.wait_for(has("luxmon/deaf/status", "offline"), 10));
}

// The program ending by itself: offline, and its status is the bridge's, so
// systemd restarts it.
TEST(Bridge, ProgramEndsByItself) {
    struct Case {
        std::vector<std::string> program;
        int status;
    };
    const Case cases[] = {
        {{"/bin/sh", "-c", "printf 'ID = 0x0 \\r\\nINT 1\\r\\nLux = 5\\r\\n\\r\\n'; exit 3"}, 3},
        {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
        {{"/nonexistent/luxmon"}, 127},
        // Output closed, still running: killed after the grace.
        {{"/bin/sh", "-c", "exec >&-; exec sleep 60"}, 128 + SIGKILL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program.back());
        Broker broker;
        Subscriber live(broker.port());
        std::vector<std::string> rest{"--"};
        rest.insert(rest.end(), c.program.begin(), c.program.end());
        Process bridge(bridge_command(broker.port(), "end", rest));
        ASSERT_TRUE(bridge.wait(20));
        EXPECT_EQ(bridge.shell_status(), c.status) << bridge.err();
        if (c.status == 3) {
            ASSERT_TRUE(live.wait_for(has("luxmon/end/status", "offline"), 10));
            EXPECT_EQ(states(live.messages(), "end").size(), 1u);
            EXPECT_NE(bridge.err().find("did not answer (ID = 0x0)"), std::string::npos);
            Subscriber later(broker.port(), "luxmon/end/chip_id");
            ASSERT_TRUE(later.wait_for(count_on("luxmon/end/chip_id", 1), 10));
            EXPECT_EQ(later.messages().front().payload, "0x0");
        }
    }
}

// A bad option, id or port: one line on standard error, status 2, and the
// broker never hears of it.
TEST(Bridge, BadOptionsPublishNothing) {
    Broker broker;
    Subscriber live(broker.port());
    const std::string port = std::to_string(broker.port());
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "0", "--stdin"},
        {"--port", "99999", "--stdin"},
        {"--port", port, "--id", "my pi", "--stdin"},
        {"--port", port, "--id", "a/b", "--stdin"},
        {"--port", port, "--topic-prefix", "lux/#", "--stdin"},
        {"--port", port, "--password", "secret", "--stdin"},
        {"--port", port, "--username", "u", "--password-file", "/nonexistent", "--stdin"},
        {"--port", port, "--cafile", "/nonexistent.pem", "--stdin"},
        {"--port", port},
    };
    for (const auto &args : cases) {
        std::vector<std::string> argv{bridge_binary(), "--host", "127.0.0.1"};
        argv.insert(argv.end(), args.begin(), args.end());
        SCOPED_TRACE(args[args.size() - 2] + " " + args.back());
        Process bridge(argv);
        ASSERT_TRUE(bridge.wait(10));
        EXPECT_EQ(bridge.shell_status(), 2);
        std::string err = bridge.err();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("luxmon-mqtt: ", 0), 0u) << err;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(live.messages().empty());
    EXPECT_EQ(testkit::slurp(broker.log_path()).find("New client connected from 127.0.0.1"),
              testkit::slurp(broker.log_path()).rfind("New client connected from 127.0.0.1"))
        << "someone besides the subscriber connected";
}

// Solvane on the emulated board, its console on one end of a pty pair made by
// socat, the bridge on the other end as on the ST-LINK's serial port.
TEST(Bridge, SerialLineFromTheBoard) {
    Broker broker;
    Subscriber live(broker.port());
    testkit::ScratchDir dir("serial");
    const std::string tty = dir / "ttyACM0", board_end = dir / "board";
    Process socat({"/usr/bin/socat", "pty,raw,echo=0,link=" + tty,
                   "pty,raw,echo=0,link=" + board_end});
    for (int i = 0; i < 100 && (access(tty.c_str(), F_OK) || access(board_end.c_str(), F_OK)); ++i)
        usleep(50000);
    Process bridge(bridge_command(broker.port(), "nucleo", {"--serial", tty}));
    ASSERT_TRUE(live.wait_for(has("luxmon/nucleo/status", "online"), 10));
    // The bridge sets the line up as the board's console runs. It opens the
    // line after its session has started, so "online" may come first: ask
    // until the settings are there (bounded), before the board says a word.
    std::string line_settings;
    for (int i = 0; i < 100; ++i) {
        Process stty({"/bin/stty", "-F", tty, "-a"});
        ASSERT_TRUE(stty.wait(10));
        line_settings = stty.out();
        if (line_settings.find("speed 115200 baud") != std::string::npos) break;
        usleep(100000);
    }
    EXPECT_NE(line_settings.find("speed 115200 baud"), std::string::npos) << line_settings;
    EXPECT_NE(line_settings.find("-parenb"), std::string::npos);
    EXPECT_NE(line_settings.find("cs8"), std::string::npos);
    EXPECT_NE(line_settings.find("-cstopb"), std::string::npos);
    EXPECT_NE(line_settings.find("-icrnl"), std::string::npos);

    testkit::ScratchDir run("board");
    Process board({"/bin/sh", "-c", "exec \"$0\" --cycles 6 demo > \"$1\"", SOLVANE_BOARD_BINARY,
                   board_end});
    ASSERT_TRUE(board.wait(60));
    EXPECT_EQ(board.shell_status(), 0) << board.err();
    ASSERT_TRUE(live.wait_for(count_on("luxmon/nucleo/state", 6), 20)) << bridge.err();
    for (auto &s : states(live.messages(), "nucleo")) {
        EXPECT_TRUE(s.contains("illuminance") || s.contains("saturated")) << s;
    }
    Subscriber later(broker.port(), "luxmon/nucleo/chip_id");
    ASSERT_TRUE(later.wait_for(count_on("luxmon/nucleo/chip_id", 1), 10));
    EXPECT_EQ(later.messages().front().payload, "0x50");
    bridge.signal(SIGTERM);
    ASSERT_TRUE(bridge.wait(15));
    EXPECT_EQ(bridge.shell_status(), 0);
    EXPECT_TRUE(live.wait_for(has("luxmon/nucleo/status", "offline"), 10));
}

// TLS against a test CA: the broker's certificate checks and readings flow; a
// certificate from another CA is refused with one line and nothing is sent.
TEST(Bridge, TlsWithTheBrokersCertificateChecked) {
    testkit::ScratchDir ca("ca"), other("other-ca"), server("server");
    make_ca(ca.path(), "luxmon test CA");
    make_ca(other.path(), "another CA");
    make_server_cert(server.path(), ca.path());
    Broker broker({server / "server.pem", server / "server.key", "", ""});
    Subscriber live(broker.port());
    struct Case {
        std::string host, cafile;
        bool trusted;
    };
    const Case cases[] = {
        {"localhost", ca / "ca.pem", true},
        {"127.0.0.1", ca / "ca.pem", true},
        {"localhost", other / "ca.pem", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host + " " + c.cafile);
        live.clear();
        Process bridge({bridge_binary(), "--host", c.host, "--port",
                        std::to_string(broker.tls_port()), "--id", "tls", "--cafile", c.cafile,
                        "--stdin"});
        if (c.trusted) {
            ASSERT_TRUE(live.wait_for(has("luxmon/tls/status", "online"), 15)) << bridge.err();
            bridge.write_stdin(cycle(33, 0));
            ASSERT_TRUE(live.wait_for(count_on("luxmon/tls/state", 1), 10));
            bridge.close_stdin();
            ASSERT_TRUE(bridge.wait(15));
            EXPECT_EQ(bridge.shell_status(), 0);
        } else {
            ASSERT_TRUE(bridge.wait(20)) << "a certificate that does not check must end it";
            EXPECT_EQ(bridge.shell_status(), 1);
            std::string err = bridge.err();
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find("TLS"), std::string::npos) << err;
            EXPECT_TRUE(live.messages().empty());
        }
    }
    // The right CA, but a certificate for another host: refused too.
    {
        testkit::ScratchDir elsewhere("elsewhere");
        make_server_cert(elsewhere.path(), ca.path(), "DNS:broker.invalid");
        Broker other_host({elsewhere / "server.pem", elsewhere / "server.key", "", ""});
        Subscriber watch(other_host.port());
        Process bridge({bridge_binary(), "--host", "localhost", "--port",
                        std::to_string(other_host.tls_port()), "--id", "tls", "--cafile",
                        ca / "ca.pem", "--stdin"});
        ASSERT_TRUE(bridge.wait(20));
        EXPECT_EQ(bridge.shell_status(), 1);
        EXPECT_NE(bridge.err().find("TLS"), std::string::npos) << bridge.err();
        EXPECT_TRUE(watch.messages().empty());
    }
    // No fallback to plain text: the plain port does not answer TLS, and the
    // bridge does not try without it.
    live.clear();
    Process plain({bridge_binary(), "--host", "localhost", "--port", std::to_string(broker.port()),
                   "--id", "tls", "--cafile", ca / "ca.pem", "--stdin"});
    ASSERT_TRUE(plain.wait(20)) << plain.err();
    EXPECT_EQ(plain.shell_status(), 1);
    EXPECT_TRUE(live.messages().empty());
}

// Logins: the password from a file or from systemd's credential folder; a
// wrong one is refused with one line and nothing is published.
TEST(Bridge, PasswordLogin) {
    Broker broker({"", "", "pi", "right horse"});
    Subscriber live(broker.port(), "#", "pi", "right horse");
    testkit::ScratchDir dir("login"), creds("creds");
    write_file(dir / "good", "right horse\n");
    write_file(dir / "bad", "wrong horse\n");
    write_file(creds / "mqtt-password", "right horse\n");
    struct Case {
        std::vector<std::string> prefix, extra;
        bool accepted;
    };
    const Case cases[] = {
        {{}, {"--username", "pi", "--password-file", dir / "good"}, true},
        {{"/usr/bin/env", "CREDENTIALS_DIRECTORY=" + creds.path().string()}, {"--username", "pi"}, true},
        {{}, {"--username", "pi", "--password-file", dir / "bad"}, false},
        {{}, {}, false}, // anonymous
    };
    for (const auto &c : cases) {
        live.clear();
        std::vector<std::string> argv = c.prefix;
        auto cmd = bridge_command(broker.port(), "login", c.extra);
        cmd.push_back("--stdin");
        argv.insert(argv.end(), cmd.begin(), cmd.end());
        Process bridge(argv);
        if (c.accepted) {
            ASSERT_TRUE(live.wait_for(has("luxmon/login/status", "online"), 10)) << bridge.err();
            bridge.write_stdin(cycle(8, 1));
            ASSERT_TRUE(live.wait_for(count_on("luxmon/login/state", 1), 10));
            bridge.close_stdin();
            ASSERT_TRUE(bridge.wait(15));
            EXPECT_EQ(bridge.shell_status(), 0);
        } else {
            ASSERT_TRUE(bridge.wait(20));
            EXPECT_EQ(bridge.shell_status(), 1);
            std::string err = bridge.err();
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find("refused the login"), std::string::npos) << err;
            EXPECT_TRUE(live.messages().empty());
        }
    }
}
