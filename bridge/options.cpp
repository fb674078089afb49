/*
 * Turns the argument list into an Options, stopping at the first thing it cannot accept with a
 * one-line error. One pass over the arguments checks each value as it is read and stores it at
 * once. Rules that involve several options, and the host name as a fallback id, wait until the
 * pass is over, because options may come in any order. After a failure `out` can hold the settings
 * read so far, so it counts only when the result is ok and help was not asked for.
 */
#include "options.h"
#include "discovery.h"

#include <cerrno>
#include <cstdlib>

namespace bridge {

const char *const usage_text =
    "usage: luxmon-mqtt [options] -- PROGRAM [ARG...]\n"
    "       luxmon-mqtt [options] --serial DEVICE\n"
    "       luxmon-mqtt [options] --stdin\n"
    "options:\n"
    "  --host HOST              broker (localhost)\n"
    "  --port PORT              1883, or 8883 with --cafile\n"
    "  --id ID                  this monitor's name in topics and unique ids:\n"
    "                           letters, digits, - and _ (the host name)\n"
    "  --topic-prefix P         luxmon\n"
    "  --discovery-prefix D     homeassistant\n"
    "  --username NAME\n"
    "  --password-file FILE     the password is the file's first line; without it\n"
    "                           $CREDENTIALS_DIRECTORY/mqtt-password when present\n"
    "  --cafile FILE            TLS: the broker's certificate and host name are checked\n"
    "  --queue-size N           readings kept while the broker is away (40000)\n"
    "  --interval SECONDS       one state per interval: the mean of its readings,\n"
    "                           with min, max and count; 0: one per reading (60)\n"
    "  --change PERCENT         a reading that far from the last state is published\n"
    "                           at once and starts a new interval (20)\n";

// The ranges are spelled out instead of using isalnum, so the locale cannot widen them. Bytes of
// UTF-8 letters are refused.
bool valid_id(const std::string &id) {
    if (id.empty() || id.size() > 64) return false;
    for (unsigned char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The length and both ends are tested first, which leaves the loop only the characters and doubled
// slashes: "home/lux" passes, "/home", "home/" and "home//lux" do not.
bool valid_prefix(const std::string &prefix) {
    if (prefix.empty() || prefix.size() > 128 || prefix.front() == '/' || prefix.back() == '/')
        return false;
    char previous = 0;
    for (unsigned char c : prefix) {
        // `c` is unsigned, so bytes above ASCII compare as 0x80 and up and are refused here along
        // with DEL. As a plain signed char they would be negative and caught only by the first
        // test.
        if (c <= ' ' || c >= 0x7f || c == '+' || c == '#' || c == '"' || c == '\\') return false;
        if (c == '/' && previous == '/') return false;
        previous = static_cast<char>(c);
    }
    return true;
}

namespace {

// A decimal from `low` to `high`, digits only.
bool parse_number(const std::string &text, long low, long high, long &out) {
    // Nine digits are at most 999999999, which fits even a 32-bit long, so strtol cannot overflow.
    // Leading zeros count towards the nine. Signs and blanks, which strtol would accept, are
    // stopped by the loop below.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < low || v > high) return false;
    // Written only on success, so a refused value leaves the caller's default as it was.
    out = v;
    return true;
}

// The host name up to its first dot, when that makes an id.
std::string id_from_host(const std::string &host_name) {
    // Without a dot find gives npos and substr keeps the whole name. "pi.lan" gives "pi"; ".lan"
    // gives an empty string, which the caller's valid_id check refuses.
    return host_name.substr(0, host_name.find('.'));
}

} // namespace

ParseResult parse_options(const std::vector<std::string> &args, const std::string &host_name,
                          Options &out) {
    ParseResult r;
    auto fail = [&](std::string message) {
        r.ok = false;
        r.error = std::move(message);
        return r;
    };
    std::vector<std::string> seen;
    bool id_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--") {
            // Each of the three sources makes this test before setting its own, so a second source
            // is refused in whichever order they come. It also catches a repeated --stdin, which
            // never enters `seen`.
            if (out.source != SourceKind::none) return fail("more than one console source given");
            if (i + 1 >= args.size()) return fail("no PROGRAM after --");
            out.source = SourceKind::program;
            // Everything after "--" belongs to the program, even words that look like the bridge's
            // options. Leaving the loop rather than returning lets the closing checks still run.
            out.program.assign(args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        if (arg == "--help" || arg == "-h") {
            // Help skips the closing checks, so ok can be true with no source set: the caller has
            // to look at `help` first. A bad option ahead of --help is still reported instead.
            r.help = true;
            r.ok = true;
            return r;
        }
        if (arg == "--stdin") {
            if (out.source != SourceKind::none) return fail("more than one console source given");
            out.source = SourceKind::standard_input;
            continue;
        }
        std::string name = arg, value;
        bool inline_value = false;
        // Only the first '=' splits, so "--cafile=/a=b" gives the value "/a=b". The split name is
        // used from here on; "--stdin=x" is therefore an unknown option.
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        static const char *const with_value[] = {
            "--serial", "--host", "--port", "--id", "--topic-prefix", "--discovery-prefix",
            "--username", "--password-file", "--cafile", "--queue-size", "--interval",
            "--change"};
        bool known = false;
        for (const char *k : with_value) known = known || name == k;
        if (!known) return fail("unknown option '" + arg + "'");
        // Compared after the split, so "--port=1883 --port 1884" is caught as a repeat.
        for (const auto &s : seen)
            if (s == name) return fail("option " + name + " given twice");
        seen.push_back(name);
        if (!inline_value) {
            if (i + 1 >= args.size()) return fail("option " + name + " needs a value");
            // The next argument is taken whatever it looks like: "--username --stdin" sets the
            // user name to "--stdin" and selects no source. Advancing `i` keeps the loop from
            // reading it again as an option.
            value = args[++i];
        }
        if (name == "--serial") {
            if (out.source != SourceKind::none) return fail("more than one console source given");
            if (value.empty()) return fail("--serial needs a device");
            out.source = SourceKind::serial;
            out.serial_device = value;
        } else if (name == "--host") {
            if (value.empty() || value.size() > 253) return fail("bad --host '" + value + "'");
            out.host = value;
        } else if (name == "--port") {
            long port = 0;
            // Zero is outside the range because a port of 0 in Options means none was given, and
            // effective_port() then chooses by cafile.
            if (!parse_number(value, 1, 65535, port))
                return fail("bad --port '" + value + "': a number from 1 to 65535");
            out.port = static_cast<int>(port);
        } else if (name == "--id") {
            if (!valid_id(value))
                return fail("bad --id '" + value + "': 1 to 64 letters, digits, - or _");
            out.id = value;
            id_given = true;
        } else if (name == "--topic-prefix" || name == "--discovery-prefix") {
            // The broker's own topics ($SYS, $share...): it refuses our
            // publishes there, and readings would go nowhere.
            if (!value.empty() && value.front() == '$') {
                std::string message = "bad " + name;
                message += " '" + value + "': topics that begin with $ are the broker's";
                return fail(message);
            }
            // An empty value passes the test for $ above, which must not call front() on it, and
            // is refused here.
            if (!valid_prefix(value)) {
                std::string message = "bad " + name;
                message += " '" + value + "': topic levels without + # \" \\ blanks or empty levels";
                return fail(message);
            }
            (name == "--topic-prefix" ? out.topic_prefix : out.discovery_prefix) = value;
        } else if (name == "--username") {
            if (value.empty()) return fail("--username is empty");
            out.username = value;
        } else if (name == "--password-file") {
            if (value.empty()) return fail("--password-file needs a file");
            out.password_file = value;
        } else if (name == "--cafile") {
            if (value.empty()) return fail("--cafile needs a file");
            out.cafile = value;
        } else if (name == "--queue-size") {
            long n = 0;
            if (!parse_number(value, 1, 10000000, n))
                return fail("bad --queue-size '" + value + "': a number from 1 to 10000000");
            out.queue_limit = static_cast<std::size_t>(n);
        } else if (name == "--interval") {
            // Parsed straight into the option, since parse_number leaves it alone on failure. Zero
            // is allowed and means one state per reading.
            if (!parse_number(value, 0, 86400, out.interval_s))
                return fail("bad --interval '" + value + "': seconds from 0 to 86400");
        } else if (name == "--change") {
            if (!parse_number(value, 0, 10000, out.change_percent))
                return fail("bad --change '" + value + "': a percentage from 0 to 10000");
        }
    }
    if (out.source == SourceKind::none)
        return fail("no console source: -- PROGRAM, --serial DEVICE or --stdin");
    if (!id_given) {
        // The host name is judged only when it is needed: with --id given, one that makes no valid
        // id does no harm.
        out.id = id_from_host(host_name);
        if (!valid_id(out.id))
            return fail("the host name '" + host_name + "' is no valid id: give --id");
    }
    // Checked after the loop so that --password-file may come before --username.
    if (!out.password_file.empty() && out.username.empty())
        return fail("--password-file needs --username");
    // Home Assistant's status topic must not be our own: our "online" would
    // ask for our documents again, for ever.
    const Names names{out.topic_prefix, out.discovery_prefix, out.id};
    // Both topics are built from the final prefixes and id, so this comparison has to come after
    // the id is settled.
    if (names.assistant_status() == names.status())
        return fail("--discovery-prefix " + out.discovery_prefix + " makes " + names.status() +
                    " both the bridge's status and Home Assistant's");
    r.ok = true;
    return r;
}

} // namespace bridge
