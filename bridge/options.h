// The bridge's command line: where the console text comes from, which broker
// and which names. Checked whole before anything connects or starts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bridge {

enum class SourceKind { none, program, serial, standard_input };

struct Options {
    SourceKind source = SourceKind::none;
    std::vector<std::string> program; // PROGRAM [ARG...] after "--"
    std::string serial_device;

    std::string host = "localhost";
    int port = 0; // 0: 1883, or 8883 with TLS
    std::string id;
    std::string topic_prefix = "luxmon";
    std::string discovery_prefix = "homeassistant";
    std::string username;
    std::string password_file;
    std::string cafile;
    // Readings kept while the broker is out of reach: more than an hour of
    // luxmon's fastest cycles.
    std::size_t queue_limit = 40000;
    // One state per interval, the mean of its readings; 0: one per reading.
    long interval_s = 60;
    // A reading this many percent off the last state is published at once.
    long change_percent = 20;

    int effective_port() const { return port != 0 ? port : (cafile.empty() ? 1883 : 8883); }
};

struct ParseResult {
    bool ok = false;
    bool help = false;
    std::string error; // one line, without the program name
};

// `host_name` is the default id (what gethostname gives, passed in so the
// rules can be tested).
ParseResult parse_options(const std::vector<std::string> &args, const std::string &host_name,
                          Options &out);

// Letters, digits, '-' and '_' only, 1 to 64 of them.
bool valid_id(const std::string &id);

// A topic prefix: levels of printable ASCII without the wildcards, no empty
// level, no leading or trailing '/'.
bool valid_prefix(const std::string &prefix);

extern const char *const usage_text;

} // namespace bridge
