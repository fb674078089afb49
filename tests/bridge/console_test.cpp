// The bridge's pure parts: console lines into readings, the line bound, the
// queue, the documents and the command line.
#include "console_parser.h"
#include "discovery.h"
#include "options.h"
#include "queue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace bridge;
using namespace std::string_literals;

namespace {

struct LineCase {
    std::string text;
    LineKind kind;
    unsigned value;
    bool saturated;
};

const LineCase line_cases[] = {
    {"INT 0\r", LineKind::int_report, 0, false},
    {"INT 1\r", LineKind::int_report, 1, false},
    {"INT 1", LineKind::int_report, 1, false},
    {"INT 7\r", LineKind::junk, 0, false},
    {"INT 01\r", LineKind::junk, 0, false},
    {"INT \r", LineKind::junk, 0, false},
    {"Lux = 120\r", LineKind::lux, 120, false},
    {"Lux = 0\r", LineKind::lux, 0, false},
    {"Lux = 65535\r", LineKind::lux, 65535, false},
    // luxmon's automatic gain prints past a word, up to the driver's reach.
    {"Lux = 65536\r", LineKind::lux, 65536, false},
    {"Lux = 88000\r", LineKind::lux, 88000, false},
    {"Lux = 280896\r", LineKind::lux, 280896, false},
    {"Lux = 280897\r", LineKind::junk, 0, false},
    {"Lux = 1000000\r", LineKind::junk, 0, false},
    {"Lux = 99999999999\r", LineKind::junk, 0, false},
    {"Lux = -1\r", LineKind::junk, 0, false},
    {"Lux = 012\r", LineKind::junk, 0, false},
    {"Lux =  12\r", LineKind::junk, 0, false},
    {"Lux = 12 lx\r", LineKind::junk, 0, false},
    {"Lux = 1\0"s "2\r", LineKind::junk, 0, false},
    // The driver's overflow message has no line end of its own: the lux line
    // of the same cycle runs into it.
    {"Numerical overflow!/r/nLux = 0\r", LineKind::lux, 0, true},
    {"Numerical overflow!/r/n\r", LineKind::junk, 0, false},
    {"Numerical overflow!/r/nINT 0\r", LineKind::junk, 0, false},
    {"ID = 0x50 \r", LineKind::chip_id, 0x50, false},
    {"ID = 0x0 \r", LineKind::chip_id, 0, false},
    {"ID = 0xFF \r", LineKind::chip_id, 0xFF, false},
    {"ID = 0x150 \r", LineKind::junk, 0, false},
    {"ID = 0x5g \r", LineKind::junk, 0, false},
    {"ID = 0x050 \r", LineKind::junk, 0, false},
    {"USE_DEV_LIB \r", LineKind::known, 1, false},
    {"DEV I2C Device\r", LineKind::known, 1, false},
    {"Solvane Code\r", LineKind::known, 1, false},
    {"Handler:exit\r", LineKind::known, 1, false},
    {"Gain Parameter Error\r", LineKind::known, 0, false},
    {"\r", LineKind::empty, 0, false},
    {"", LineKind::empty, 0, false},
    {"\x01\xff\xfe Lux = 5\r", LineKind::junk, 0, false},
    {"\0\0\0"s, LineKind::junk, 0, false},
};

} // namespace

TEST(ConsoleLine, KnownFormsAndNoise) {
    for (const auto &c : line_cases) {
        SCOPED_TRACE(nlohmann::json(c.text).dump(-1, ' ', true,
                                                 nlohmann::json::error_handler_t::replace));
        Line line = parse_line(c.text);
        EXPECT_EQ(static_cast<int>(line.kind), static_cast<int>(c.kind));
        if (c.kind != LineKind::junk) {
            EXPECT_EQ(line.value, c.value);
            EXPECT_EQ(line.saturated, c.saturated);
        }
        // The forms with a value print back as the programs print them.
        if (c.kind == LineKind::lux || c.kind == LineKind::int_report ||
            c.kind == LineKind::chip_id) {
            std::string text = c.text;
            while (!text.empty() && text.back() == '\r') text.pop_back();
            EXPECT_EQ(format_line(line), text);
        }
    }
}

namespace {

std::vector<Reading> readings_of(const std::string &console, std::uint64_t *skipped = nullptr) {
    LineSplitter splitter;
    CycleAssembler cycles;
    std::vector<Reading> out;
    std::int64_t t = 1000;
    splitter.feed(console, [&](std::string_view text) {
        if (auto r = cycles.take(parse_line(text), t++)) out.push_back(*r);
    });
    if (skipped) *skipped = cycles.skipped();
    return out;
}

struct TranscriptCase {
    const char *name;
    std::string console;
    // lux, or -1 for saturated; then the INT value
    std::vector<std::pair<int, int>> expected;
    std::uint64_t skipped;
};

const TranscriptCase transcript_cases[] = {
    {"luxmon",
     "USE_DEV_LIB \r\nDEV I2C Device\r\nDEV I2C Device\r\nID = 0x50 \r\n"
     "INT 1\r\nLux = 120\r\n\r\nINT 0\r\nLux = 30\r\n\r\n\r\nHandler:exit\r\n",
     {{120, 1}, {30, 0}}, 0},
    {"Solvane",
     "Solvane Code\r\nID = 0x50 \r\nINT 0\r\nLux = 7\r\n\r\nINT 0\r\n"
     "Numerical overflow!/r/nLux = 0\r\n\r\n",
     {{7, 0}, {-1, 0}}, 0},
    // A serial console opened in the middle of a cycle.
    {"joined mid-cycle", "x = 12\r\nLux = 12\r\n\r\nINT 1\r\nLux = 5\r\n\r\n", {{5, 1}}, 1},
    // Noise inside cycles: they are no readings (an INT report is not paired
    // with a later cycle's lux line), the clean one after them is.
    {"noise", "INT 0\r\nLux = 9\x01\r\nINT 7\r\nLux = 3\r\n\r\nINT 1\r\nLux = 4\r\n", {{4, 1}}, 2},
    // A reset between the report and the lux line.
    {"reset", "INT 0\r\nSolvane Code\r\nID = 0x0 \r\nLux = 0\r\nINT 1\r\nLux = 0\r\n",
     {{0, 1}}, 1},
    // LF alone, as a terminal that strips CRs would pass it.
    {"no CR", "INT 1\nLux = 50\n\n", {{50, 1}}, 0},
};

} // namespace

TEST(ConsoleCycles, TranscriptsIntoReadings) {
    for (const auto &c : transcript_cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t skipped = 0;
        auto got = readings_of(c.console, &skipped);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].saturated, c.expected[i].first < 0);
            if (c.expected[i].first >= 0) {
                EXPECT_EQ(got[i].lux, c.expected[i].first);
            }
            EXPECT_EQ(got[i].int_line, c.expected[i].second);
        }
        EXPECT_EQ(skipped, c.skipped);
    }
}

TEST(ConsoleCycles, ChipIdFromTheStartLine) {
    CycleAssembler cycles;
    EXPECT_FALSE(cycles.chip_id());
    cycles.take(parse_line("ID = 0x0 \r"), 0);
    ASSERT_TRUE(cycles.chip_id());
    EXPECT_EQ(*cycles.chip_id(), 0u);
}

TEST(LineSplitter, OverlongLineDroppedWithBoundedMemory) {
    LineSplitter splitter(256);
    std::vector<std::string> lines;
    auto keep = [&](std::string_view l) { lines.emplace_back(l); };
    std::string noise(4096, 'x');
    std::size_t most = 0;
    for (int i = 0; i < 50; ++i) { // 200 KB with no line end
        splitter.feed(noise, keep);
        most = std::max(most, splitter.held());
    }
    EXPECT_LE(most, 512u);
    EXPECT_TRUE(lines.empty());
    splitter.feed("\nINT 1\r\nLux = 8\r\n", keep);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "INT 1\r");
    EXPECT_EQ(lines[1], "Lux = 8\r");
    EXPECT_EQ(splitter.overlong_lines(), 1u);
    // Just at the bound is still a line.
    splitter.feed(std::string(256, 'y') + "\n", keep);
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(splitter.overlong_lines(), 1u);
    splitter.feed(std::string(300, 'z'), keep);
    splitter.finish();
    EXPECT_EQ(splitter.overlong_lines(), 2u);
}

TEST(ReadingQueue, OldestWaitingDroppedFirstInFlightKept) {
    ReadingQueue q(3);
    auto reading = [](int n) {
        Reading r;
        r.lux = static_cast<std::uint16_t>(n);
        return r;
    };
    EXPECT_FALSE(q.push(reading(1)));
    q.mark_sent(); // 1 is with the library
    EXPECT_FALSE(q.push(reading(2)));
    EXPECT_FALSE(q.push(reading(3)));
    EXPECT_TRUE(q.push(reading(4))); // 2 goes, 1 stays in flight
    EXPECT_TRUE(q.push(reading(5))); // then 3
    EXPECT_EQ(q.dropped(), 2u);
    ASSERT_NE(q.next_unsent(), nullptr);
    EXPECT_EQ(q.next_unsent()->lux, 4);
    q.acknowledge();
    EXPECT_EQ(q.size(), 2u);
    EXPECT_EQ(q.next_unsent()->lux, 4);
    q.mark_sent();
    EXPECT_EQ(q.next_unsent()->lux, 5);
    // The connection goes with 4 in flight: 4 is the next to send again.
    q.requeue_in_flight();
    EXPECT_EQ(q.in_flight(), 0u);
    EXPECT_EQ(q.next_unsent()->lux, 4);
    EXPECT_EQ(q.size(), 2u);
}

TEST(Documents, StateOfAReadingAndOfASaturatedOne) {
    Reading r;
    r.time_ms = 1797786000123;
    r.lux = 120;
    EXPECT_EQ(state_json(r), R"({"illuminance":120,"int":0,"time":"2026-12-20T17:00:00.123Z"})");
    r.saturated = true;
    r.int_line = 1;
    auto j = nlohmann::json::parse(state_json(r));
    EXPECT_FALSE(j.contains("illuminance"));
    EXPECT_EQ(j["saturated"], true);
    EXPECT_EQ(j["int"], 1);
    EXPECT_EQ(utc_time(5), "1970-01-01T00:00:00.005Z");
    EXPECT_EQ(chip_text(0x50), "0x50");
    EXPECT_EQ(chip_text(0), "0x0");
}

TEST(Documents, JsonStringsEscaped) {
    EXPECT_EQ(nlohmann::json::parse(json_string("a\"b\\c\n\x01")).get<std::string>(),
              "a\"b\\c\n\x01");
}

TEST(Documents, DiscoveryNamesEveryTopic) {
    Names n{"lm/site", "ha", "pi-7"};
    auto docs = discovery_documents(n, "1.2.3");
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs[0].topic, "ha/sensor/pi-7/illuminance/config");
    EXPECT_EQ(docs[1].topic, "ha/binary_sensor/pi-7/int/config");
    EXPECT_EQ(docs[2].topic, "ha/sensor/pi-7/chip_id/config");
    std::vector<std::string> ids;
    for (const auto &d : docs) {
        auto j = nlohmann::json::parse(d.payload);
        EXPECT_EQ(j["availability_topic"], "lm/site/pi-7/status");
        EXPECT_EQ(j["device"]["model"], "TSL2591");
        EXPECT_EQ(j["device"]["sw_version"], "1.2.3");
        EXPECT_EQ(j["device"]["identifiers"][0], "luxmon_pi-7");
        ids.push_back(j["unique_id"]);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    auto chip = nlohmann::json::parse(docs[2].payload);
    EXPECT_EQ(chip["state_topic"], "lm/site/pi-7/chip_id");
    EXPECT_EQ(chip["entity_category"], "diagnostic");
}

namespace {

struct OptionCase {
    std::vector<std::string> args;
    bool ok;
    std::string error_part; // in the message when refused
};

const OptionCase option_cases[] = {
    {{"--stdin"}, true, ""},
    {{"--serial", "/dev/ttyACM0", "--port=8000"}, true, ""},
    {{"--id", "pi-7_a", "--", "luxmon"}, true, ""},
    {{"--port", "0", "--stdin"}, false, "--port"},
    {{"--port", "65536", "--stdin"}, false, "--port"},
    {{"--port", "18x3", "--stdin"}, false, "--port"},
    {{"--id", "a.b", "--stdin"}, false, "--id"},
    {{"--id", "", "--stdin"}, false, "--id"},
    {{"--id", "caf\xc3\xa9", "--stdin"}, false, "--id"},
    {{"--topic-prefix", "a/+/b", "--stdin"}, false, "--topic-prefix"},
    {{"--discovery-prefix", "ha/", "--stdin"}, false, "--discovery-prefix"},
    {{"--password", "x", "--stdin"}, false, "unknown option"},
    {{"--stdin", "--serial", "/dev/ttyS0"}, false, "more than one"},
    {{"--host", "a", "--host", "b", "--stdin"}, false, "twice"},
    {{"--port"}, false, "needs a value"},
    {{}, false, "no console source"},
    {{"--"}, false, "no PROGRAM"},
    {{"--password-file", "/x", "--stdin"}, false, "--username"},
};

} // namespace

TEST(Options, Table) {
    for (const auto &c : option_cases) {
        std::string joined;
        for (auto &a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        Options o;
        auto r = parse_options(c.args, "pi", o);
        EXPECT_EQ(r.ok, c.ok) << r.error;
        if (!c.ok) {
            EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
        }
    }
}

TEST(Options, DefaultsAndTheHostName) {
    Options o;
    ASSERT_TRUE(parse_options({"--stdin"}, "kitchen.example.org", o).ok);
    EXPECT_EQ(o.id, "kitchen");
    EXPECT_EQ(o.effective_port(), 1883);
    EXPECT_EQ(o.topic_prefix, "luxmon");
    EXPECT_EQ(o.discovery_prefix, "homeassistant");
    Options tls;
    ASSERT_TRUE(parse_options({"--cafile", "ca.pem", "--stdin"}, "pi", tls).ok);
    EXPECT_EQ(tls.effective_port(), 8883);
    Options bad;
    EXPECT_FALSE(parse_options({"--stdin"}, "my host", bad).ok);
    Options program;
    ASSERT_TRUE(parse_options({"--", "luxbench", "--cycles", "3", "--", "luxmon"}, "pi", program).ok);
    EXPECT_EQ(program.program, (std::vector<std::string>{"luxbench", "--cycles", "3", "--", "luxmon"}));
}
