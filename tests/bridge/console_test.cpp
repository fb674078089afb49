// The bridge's pure parts: console lines into readings, the line bound, the
// queue, the documents and the command line.
#include "console_parser.h"
#include "discovery.h"
#include "state.h"
#include "options.h"
#include "queue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace bridge;
using namespace std::string_literals;

namespace {

// `text` is a line as LineSplitter hands it over: the LF is gone, a CR before it is still there.
// In junk rows `value` and `saturated` only fill the columns, since the test doesn't compare them.
struct LineCase {
    std::string text;
    LineKind kind;
    // Its meaning follows `kind`: the INT level, the lux figure or the chip id. Known lines are
    // compared too, so the 1 or 0 in those rows counts.
    unsigned value;
    bool saturated;
};

// Accepted forms stand next to their near misses: 280896 is the last lux figure taken and 280897
// is junk, as are leading zeros, doubled spaces and trailing text. The NUL row is written as two
// literals because "\02" would be read as a single octal escape; the `s` suffix applies to the
// joined literal and keeps the text from ending at the NUL.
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
        // Some rows hold bytes that are not valid UTF-8, on which dump() throws by default. The
        // replace handler substitutes them, and ASCII-only output keeps control characters
        // readable in the trace.
        SCOPED_TRACE(nlohmann::json(c.text).dump(-1, ' ', true,
                                                 nlohmann::json::error_handler_t::replace));
        Line line = parse_line(c.text);
        // The casts make a failed comparison print both kinds as plain numbers.
        EXPECT_EQ(static_cast<int>(line.kind), static_cast<int>(c.kind));
        if (c.kind != LineKind::junk) {
            EXPECT_EQ(line.value, c.value);
            EXPECT_EQ(line.saturated, c.saturated);
        }
        // The forms with a value print back as the programs print them.
        if (c.kind == LineKind::lux || c.kind == LineKind::int_report ||
            c.kind == LineKind::chip_id) {
            // format_line() returns the line without its end, so only the CRs are cut here. The
            // space after a chip id belongs to the form and must survive: "ID = 0x50 \r" has to
            // come back as "ID = 0x50 ".
            std::string text = c.text;
            while (!text.empty() && text.back() == '\r') text.pop_back();
            EXPECT_EQ(format_line(line), text);
        }
    }
}

namespace {

// Runs console text through the whole chain: splitter, parse_line(), assembler. finish() is not
// called, so a transcript must close its last line with an LF for that line to count.
std::vector<Reading> readings_of(const std::string &console, std::uint64_t *skipped = nullptr) {
    LineSplitter splitter;
    CycleAssembler cycles;
    std::vector<Reading> out;
    // Every line gets a time of its own, counting up from 1000; the transcript tests don't compare
    // the times.
    std::int64_t t = 1000;
    splitter.feed(console, [&](std::string_view text) {
        // take() gives a result only for the line that completes a cycle; for other lines it is
        // empty and nothing is stored.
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
    // Not one per orphaned line: the reset row leaves both "INT 0" and the first "Lux = 0" without
    // a partner, yet expects 1.
    std::uint64_t skipped;
};

// A pair reads {lux, INT}. In the Solvane row the second cycle has INT 0 and the overflow text run
// into "Lux = 0", which gives {-1, 0} and not a reading of 0 lux.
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
        // Must be an ASSERT: the loop below indexes `expected` by the readings that came, and a
        // surplus one would read past its end.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].saturated, c.expected[i].first < 0);
            // The -1 is a marker and no lux figure, so the lux field of a saturated reading is
            // left unchecked.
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
    // Tests whether an id is present, not its value: 0x0 is an id that was reported, distinct from
    // none seen yet. The ASSERT also guards the dereference below.
    ASSERT_TRUE(cycles.chip_id());
    EXPECT_EQ(*cycles.chip_id(), 0u);
}

TEST(LineSplitter, OverlongLineDroppedWithBoundedMemory) {
    LineSplitter splitter(256);
    std::vector<std::string> lines;
    auto keep = [&](std::string_view l) { lines.emplace_back(l); };
    std::string noise(4096, 'x');
    // The peak is sampled after each feed, as what is held at the end alone would not show a
    // buffer that had grown in between.
    std::size_t most = 0;
    for (int i = 0; i < 50; ++i) { // 200 KB with no line end
        splitter.feed(noise, keep);
        most = std::max(most, splitter.held());
    }
    // Twice the bound of 256, which leaves the splitter some slack while still ruling out growth
    // with the input: 50 feeds bring 204800 bytes.
    EXPECT_LE(most, 512u);
    EXPECT_TRUE(lines.empty());
    // The leading LF ends the noise. That line is dropped without a callback, so two lines arrive
    // and not three, and the splitter has to be back in step for the very next one.
    splitter.feed("\nINT 1\r\nLux = 8\r\n", keep);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "INT 1\r");
    EXPECT_EQ(lines[1], "Lux = 8\r");
    // Counted per line, not per feed: all 50 chunks made up one line.
    EXPECT_EQ(splitter.overlong_lines(), 1u);
    // Just at the bound is still a line.
    splitter.feed(std::string(256, 'y') + "\n", keep);
    // The LF is not part of the length: 256 characters plus LF pass, so the count goes from 2 to
    // 3.
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(splitter.overlong_lines(), 1u);
    // No LF follows, as when the input ends inside a line; once finish() has run, this line must
    // be in the count as well.
    splitter.feed(std::string(300, 'z'), keep);
    splitter.finish();
    EXPECT_EQ(splitter.overlong_lines(), 2u);
}

TEST(ReadingQueue, OldestWaitingDroppedFirstInFlightKept) {
    // The bound of 3 includes what is in flight. push() returns true when it had to drop a state
    // to make room.
    ReadingQueue q(3);
    auto reading = [](int n) {
        Reading r;
        r.lux = static_cast<std::uint16_t>(n);
        return State(r);
    };
    EXPECT_FALSE(q.push(reading(1)));
    q.mark_sent(); // 1 is with the library
    EXPECT_FALSE(q.push(reading(2)));
    EXPECT_FALSE(q.push(reading(3)));
    EXPECT_TRUE(q.push(reading(4))); // 2 goes, 1 stays in flight
    EXPECT_TRUE(q.push(reading(5))); // then 3
    EXPECT_EQ(q.dropped(), 2u);
    // An ASSERT because the next line dereferences the pointer, which can be null.
    ASSERT_NE(q.next_unsent(), nullptr);
    // The queue now holds 1 (in flight), 4 and 5, so the first one not yet sent is 4.
    EXPECT_EQ(q.next_unsent()->lux, 4);
    // Removes the state in flight, 1, and takes the size from 3 to 2. What waits behind it keeps
    // its place.
    q.acknowledge();
    EXPECT_EQ(q.size(), 2u);
    EXPECT_EQ(q.next_unsent()->lux, 4);
    q.mark_sent();
    EXPECT_EQ(q.next_unsent()->lux, 5);
    // The connection goes with 4 in flight: 4 is the next to send again.
    q.requeue_in_flight();
    EXPECT_EQ(q.in_flight(), 0u);
    EXPECT_EQ(q.next_unsent()->lux, 4);
    // Requeuing moves 4 back among the waiting without losing or duplicating it: 4 and 5 remain.
    EXPECT_EQ(q.size(), 2u);
}

TEST(Documents, StateOfAReadingAndOfASaturatedOne) {
    // `int_line` and `saturated` stay at their defaults, and the first document relies on that: it
    // shows "int":0 and has no "saturated" key.
    Reading r;
    r.time_ms = 1797786000123;
    r.lux = 120;
    // Compared as text, so key order and spacing are fixed too, and an additional key would fail.
    // The milliseconds 123 at the end of `time_ms` become the fraction .123.
    EXPECT_EQ(state_json(State(r)), R"({"illuminance":120,"int":0,"time":"2026-12-20T17:00:00.123Z"})");
    // `lux` still holds 120 here, so "illuminance" has to be left out because of the flag and not
    // because the figure is 0.
    r.saturated = true;
    r.int_line = 1;
    auto j = nlohmann::json::parse(state_json(State(r)));
    EXPECT_FALSE(j.contains("illuminance"));
    EXPECT_EQ(j["saturated"], true);
    EXPECT_EQ(j["int"], 1);
    // Milliseconds are padded to three digits: 5 becomes .005.
    EXPECT_EQ(utc_time(5), "1970-01-01T00:00:00.005Z");
    EXPECT_EQ(chip_text(0x50), "0x50");
    EXPECT_EQ(chip_text(0), "0x0");
}

TEST(Documents, JsonStringsEscaped) {
    // Checked by a round trip through a JSON parser, so any valid escaping of the quote,
    // backslash, newline and control character passes.
    EXPECT_EQ(nlohmann::json::parse(json_string("a\"b\\c\n\x01")).get<std::string>(),
              "a\"b\\c\n\x01");
}

TEST(Documents, DiscoveryNamesEveryTopic) {
    // In order: the prefix of the bridge's own topics, the discovery prefix and the id. The slash
    // in the first, and the capital and hyphen in the id, show where each is used as given and
    // where it is rewritten.
    Names n{"lm/site", "ha", "Pi-7"};
    const std::vector<std::string> old = {"ha/sensor/Pi-7/illuminance/config",
                                          "ha/binary_sensor/Pi-7/int/config",
                                          "ha/sensor/Pi-7/chip_id/config"};
    // The first connection: the per-entity documents hand over to the
    // device document, then are emptied, retained, so the broker keeps none.
    auto first = discovery_documents(n, {"1.2.3", "https://luxmon.example/help"}, true);
    // Three migration notices, the device document, then three empty payloads. The order matters,
    // so the checks go by index: i, 3 and 4 + i.
    ASSERT_EQ(first.size(), 7u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(first[i].topic, old[i]);
        EXPECT_EQ(nlohmann::json::parse(first[i].payload), nlohmann::json({{"migrate_discovery", true}}));
        EXPECT_FALSE(first[i].retain);
        EXPECT_EQ(first[4 + i].topic, old[i]);
        // An empty retained payload is how MQTT deletes a retained message; without the retain
        // flag the old document would stay on the broker.
        EXPECT_EQ(first[4 + i].payload, "");
        EXPECT_TRUE(first[4 + i].retain);
    }
    const Document &device = first[3];
    EXPECT_EQ(device.topic, "ha/device/Pi-7/config");
    EXPECT_TRUE(device.retain);
    auto j = nlohmann::json::parse(device.payload);
    EXPECT_EQ(j["device"]["model"], "TSL2591");
    EXPECT_EQ(j["device"]["sw_version"], "1.2.3");
    EXPECT_EQ(j["device"]["identifiers"][0], "luxmon_Pi-7");
    EXPECT_EQ(j["origin"], nlohmann::json({{"name", "luxmon-mqtt"},
                                           {"sw_version", "1.2.3"},
                                           {"support_url", "https://luxmon.example/help"}}));
    struct Entity {
        const char *key, *platform, *entity_id, *state_topic;
    };
    const Entity entities[] = {
        {"illuminance", "sensor", "sensor.luxmon_pi_7_illuminance", "lm/site/Pi-7/state"},
        {"int", "binary_sensor", "binary_sensor.luxmon_pi_7_int", "lm/site/Pi-7/state"},
        {"chip_id", "sensor", "sensor.luxmon_pi_7_chip_id", "lm/site/Pi-7/chip_id"},
    };
    ASSERT_EQ(j["components"].size(), 3u);
    for (const Entity &e : entities) {
        SCOPED_TRACE(e.key);
        const auto &c = j["components"][e.key];
        EXPECT_EQ(c["platform"], e.platform);
        EXPECT_EQ(c["default_entity_id"], e.entity_id);
        // The unique id keeps the id's spelling, "Pi-7", while the entity id above uses the slug
        // "pi_7".
        EXPECT_EQ(c["unique_id"], "luxmon_Pi-7_" + std::string(e.key)); // as before: kept in upgrades
        EXPECT_EQ(c["state_topic"], e.state_topic);
        EXPECT_EQ(c["availability_topic"], "lm/site/Pi-7/status");
        EXPECT_FALSE(c.contains("object_id"));
    }
    EXPECT_EQ(j["components"]["chip_id"]["entity_category"], "diagnostic");
    // Later: the device document alone, the same; no support URL given, none sent.
    auto later = discovery_documents(n, {"1.2.3", ""}, false);
    ASSERT_EQ(later.size(), 1u);
    auto k = nlohmann::json::parse(later[0].payload);
    EXPECT_FALSE(k["origin"].contains("support_url"));
    // With the one intended difference put back, comparing the whole documents proves that nothing
    // else depends on the first connection.
    k["origin"]["support_url"] = "https://luxmon.example/help";
    EXPECT_EQ(k, j);
}

// Letters go to lower case, and a run of hyphens and underscores, mixed or not, becomes one
// underscore: "_-x-_" gives "_x_".
TEST(Documents, EntityIdsAsHomeAssistantWritesThem) {
    const std::pair<const char *, const char *> cases[] = {
        {"luxmon_kitchen_int", "luxmon_kitchen_int"},
        {"luxmon_Living-Room_int", "luxmon_living_room_int"},
        {"luxmon_a--b__c_int", "luxmon_a_b_c_int"},
        {"luxmon_-x-_chip_id", "luxmon_x_chip_id"},
    };
    for (const auto &[id, slug] : cases) EXPECT_EQ(entity_slug(id), slug) << id;
}

namespace {

struct OptionCase {
    std::vector<std::string> args;
    bool ok;
    // Only a fragment, so the rest of the message may be reworded without touching the table.
    std::string error_part; // in the message when refused
};

// Most refused rows name a valid source, --stdin, so that the refusal comes from the option under
// test. "luxmon/pi" is refused as discovery prefix because the default topic prefix and the id
// "pi", taken from the host name, form the same path; the row after it passes only because --id x
// changes that path.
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
    {{"--interval", "0", "--change", "5", "--stdin"}, true, ""},
    {{"--interval", "86401", "--stdin"}, false, "--interval"},
    {{"--interval", "-1", "--stdin"}, false, "--interval"},
    {{"--change", "1.5", "--stdin"}, false, "--change"},
    {{"--topic-prefix", "$SYS", "--stdin"}, false, "begin with $"},
    {{"--discovery-prefix", "$share/g/ha", "--stdin"}, false, "begin with $"},
    {{"--topic-prefix", "lux$", "--stdin"}, true, ""},
    {{"--discovery-prefix", "luxmon/pi", "--stdin"}, false, "both the bridge's status"},
    {{"--id", "x", "--discovery-prefix", "luxmon/pi", "--stdin"}, true, ""},
};

} // namespace

TEST(Options, Table) {
    for (const auto &c : option_cases) {
        std::string joined;
        for (auto &a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        // Fresh for each row, so that no value set by one row reaches the next.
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
    // The id is the host name up to its first dot.
    EXPECT_EQ(o.id, "kitchen");
    EXPECT_EQ(o.effective_port(), 1883);
    EXPECT_EQ(o.topic_prefix, "luxmon");
    EXPECT_EQ(o.discovery_prefix, "homeassistant");
    EXPECT_EQ(o.interval_s, 60);
    EXPECT_EQ(o.change_percent, 20);
    Options tls;
    ASSERT_TRUE(parse_options({"--cafile", "ca.pem", "--stdin"}, "pi", tls).ok);
    // No --port was given: --cafile alone moves the default from 1883 to 8883.
    EXPECT_EQ(tls.effective_port(), 8883);
    Options bad;
    // An id taken from the host name has to meet the rules too: the space makes "my host"
    // unusable, and parsing fails instead of altering it.
    EXPECT_FALSE(parse_options({"--stdin"}, "my host", bad).ok);
    Options program;
    ASSERT_TRUE(parse_options({"--", "luxbench", "--cycles", "3", "--", "luxmon"}, "pi", program).ok);
    // Only the first "--" ends the bridge's options. Everything after it goes to the program
    // untouched, including "--cycles" and a second "--" that the program needs for itself.
    EXPECT_EQ(program.program, (std::vector<std::string>{"luxbench", "--cycles", "3", "--", "luxmon"}));
}
