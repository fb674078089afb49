// Light scenarios: the text format, the built-ins and the seeded generator.
#include "tsl2591_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace sim {

namespace {

// Built-ins are written in the file format so they read like the files a
// tester would write, and so the parser is what defines them.
constexpr std::string_view kDemo =
    "# Crosses the 50-200 lux window both ways, blinds the sensor long\n"
    "# enough for the gain step-down and an overflow at 1x, then goes dark.\n"
    "0     lux 120\n"
    "2000  lux 20\n"
    "4000  lux 120\n"
    "6000  lux 500\n"
    "8000  lux 120\n"
    "10000 lux 300000\n"
    "12000 lux 120\n"
    "15000 lux 0\n"
    "loop 20000\n";

// Inside, below, inside and above the 50-200 lux window, 1.5 s each; the loop at 6000 gives the
// last step the same length as the others.
constexpr std::string_view kWindow =
    "0    lux 120\n"
    "1500 lux 20\n"
    "3000 lux 120\n"
    "4500 lux 500\n"
    "loop 6000\n";

// A day from night to night in 33 s. Every step holds 1.5 s: at about a
// third of a second a cycle, a first cycle that may still measure at the
// gain the last light called for, then several at the gain this one needs.
// Dawn climbs by factors of three or four, so a gain that follows the light
// changes at most once a step; a dark cloud before noon is dim enough for
// 25x, which the sun after it saturates. Twilight is bluer than moonlight,
// sunlight redder than either.
constexpr std::string_view kDay =
    "# night, dawn\n"
    "0     lux 0.2\n"
    "1500  lux 0.5\n"
    "3000  lux 2     ir 0.05\n"
    "4500  lux 7     ir 0.05\n"
    "6000  lux 25    ir 0.05\n"
    "7500  lux 90    ir 0.1\n"
    "9000  lux 300   ir 0.15\n"
    "10500 lux 1100  ir 0.2\n"
    "12000 lux 4000  ir 0.2\n"
    "13500 lux 14000 ir 0.25\n"
    "# morning sun, clouds, noon, clouds\n"
    "15000 lux 40000 ir 0.25\n"
    "16500 lux 3000  ir 0.15\n"
    "18000 lux 80000 ir 0.25\n"
    "19500 lux 25000 ir 0.2\n"
    "21000 lux 60000 ir 0.25\n"
    "# afternoon, dusk\n"
    "22500 lux 12000 ir 0.25\n"
    "24000 lux 3000  ir 0.2\n"
    "25500 lux 700   ir 0.15\n"
    "27000 lux 150   ir 0.1\n"
    "28500 lux 30    ir 0.05\n"
    "30000 lux 5     ir 0.05\n"
    "31500 lux 0.8\n"
    "loop 33000\n";

constexpr std::string_view kDark = "0 lux 0\n";
constexpr std::string_view kSteady = "0 lux 120\n";
// Raw counts skip the lux conversion, but the model still clips them to the ADC's full scale,
// 36863 at 100 ms.
constexpr std::string_view kSaturate = "0 counts 65535 65535\n";

struct Builtin {
    std::string_view name;
    std::string_view text;
};
constexpr Builtin kBuiltins[] = {
    {"demo", kDemo},     {"window", kWindow},     {"day", kDay},
    {"dark", kDark},     {"steady", kSteady},     {"saturate", kSaturate},
};

constexpr std::string_view kRandomPrefix = "random:";

// splitmix64: small, well mixed, and the same sequence on every platform,
// which std's distributions do not promise.
struct SplitMix {
    uint64_t x;
    uint64_t next()
    {
        // The state and the products are meant to wrap modulo 2^64, which unsigned arithmetic
        // guarantees.
        uint64_t z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    uint64_t in(uint64_t lo, uint64_t hi) { return lo + next() % (hi - lo + 1); }
};

// The seed fixes all 64 steps through one stream of draws, so adding, removing or reordering an
// rng.in() call changes what existing seeds produce. Steps last 500 to 3000 ms, which puts the
// loop between 32 and 192 s.
void generate_random(uint64_t seed, Scenario &out)
{
    SplitMix rng{seed};
    out.steps.clear();
    uint64_t t_ms = 0;
    Light prev;
    // Present at the start, so the program under test finds its sensor, and
    // one absent step at a time: gone for 3 s at most.
    bool may_vanish = false;
    for (int i = 0; i < 64; ++i) {
        Light l;
        l.ir_share = double(rng.in(5, 40)) / 100.0;
        // A percentage: 15 below, 25 inside, 20 above, 10 dark, 10 blinded, 10 absent and 10 near
        // an edge. When the sensor may not vanish, 80 to 89 fall through to the edge case, which
        // then has 20.
        const uint64_t kind = rng.in(0, 99);
        if (kind < 15) {
            l.lux = double(rng.in(1, 49)); // below the window
        } else if (kind < 40) {
            l.lux = double(rng.in(50, 200)); // inside
        } else if (kind < 60) {
            l.lux = double(rng.in(201, 5000)); // above
        } else if (kind < 70) {
            l.lux = 0.0; // dark
        } else if (kind < 80) {
            // Blinded: saturates at every gain the driver can reach.
            if (rng.in(0, 1) == 0) {
                l.raw = true;
                l.ch0 = 0xFFFF;
                l.ch1 = 0xFFFF;
            } else {
                l.lux = double(rng.in(200000, 500000));
            }
        } else if (kind < 90 && may_vanish) {
            l = prev; // the bus is cut; the light goes on as it was
            l.present = false;
        } else {
            // Close to an edge of the window, where rounding matters.
            l.lux = double(rng.in(0, 1) ? rng.in(45, 55) : rng.in(195, 205));
        }
        out.steps.push_back({t_ms * 1000, l});
        may_vanish = l.present;
        prev = l;
        prev.present = true;
        t_ms += rng.in(500, 3000);
    }
    // t_ms has already moved past the last step by that step's own length, so the period is longer
    // than its start time, as parse() demands of files.
    out.loop_us = t_ms * 1000;
}

bool fail(std::string *error, std::string_view origin, int line, std::string_view what)
{
    if (error) {
        std::ostringstream os;
        os << origin;
        if (line > 0)
            os << ':' << line;
        os << ": " << what;
        *error = os.str();
    }
    return false;
}

// The whole token must be a number that fits T: "12x" stops before the end, and 65536 is out of
// range for a uint16_t. from_chars ignores the locale, so the decimal point is a dot everywhere.
template <typename T>
bool number(std::string_view tok, T &out)
{
    if (tok.empty())
        return false;
    const char *end = tok.data() + tok.size();
    auto [p, ec] = std::from_chars(tok.data(), end, out);
    return ec == std::errc() && p == end;
}

bool ms_to_us(std::string_view tok, uint64_t &us)
{
    uint64_t ms = 0;
    // Checked before multiplying, since a larger value would wrap round to a small time.
    if (!number(tok, ms) || ms > std::numeric_limits<uint64_t>::max() / 1000)
        return false;
    us = ms * 1000;
    return true;
}

// The views point into the caller's text and must not outlive it. Counting '\r' as a blank lets
// files with CRLF line ends parse.
std::vector<std::string_view> tokens(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r')
            ++j;
        if (j > i)
            out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

} // namespace

std::vector<std::string> Scenario::builtin_names()
{
    std::vector<std::string> names;
    for (const Builtin &b : kBuiltins)
        names.emplace_back(b.name);
    // A pattern to show the user, not a name to load: load() refuses it because "<seed>" is not a
    // number.
    names.emplace_back("random:<seed>");
    return names;
}

bool Scenario::names_file(std::string_view name)
{
    for (const Builtin &b : kBuiltins)
        if (name == b.name)
            return false;
    return name.substr(0, kRandomPrefix.size()) != kRandomPrefix;
}

// Built-in names win over the random prefix, and both over files, so a file called demo has to be
// given as ./demo. The scenario is replaced only on success.
bool Scenario::load(std::string_view name, std::string *error)
{
    for (const Builtin &b : kBuiltins)
        if (name == b.name)
            return parse(b.text, b.name, error);

    if (name.substr(0, kRandomPrefix.size()) == kRandomPrefix) {
        uint64_t seed = 0;
        if (!number(name.substr(kRandomPrefix.size()), seed))
            return fail(error, name, 0, "the seed must be a decimal number");
        Scenario s;
        generate_random(seed, s);
        *this = std::move(s);
        return true;
    }

    // Only a regular file: a directory reads as nothing, and a device or a
    // pipe may never end (or be read up before the bench reads it again).
    const std::string path{name};
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return fail(error, name, 0, "neither a built-in scenario nor a readable file");
    // st_mode is still 0 when stat failed for some other reason, such as EACCES; the open below
    // then reports it.
    if (st.st_mode != 0 && !S_ISREG(st.st_mode))
        return fail(error, name, 0, "not a scenario file (a directory, device or pipe)");
    std::ifstream in{path, std::ios::binary};
    if (!in)
        return fail(error, name, 0, std::string("cannot read the file: ") + std::strerror(errno));
    std::ostringstream text;
    // An empty file sets failbit on text, not on in, and goes on to parse(), which answers "no
    // steps".
    text << in.rdbuf();
    if (in.bad())
        return fail(error, name, 0, "cannot read the file");
    return parse(text.str(), name, error);
}

// Builds a local Scenario, so a failure leaves the old one untouched. cur carries over from step
// to step and each step stores it whole: absent keeps the light set before it, and a lux step
// during an absence does not bring the sensor back, only present does.
bool Scenario::parse(std::string_view text, std::string_view origin, std::string *error)
{
    Scenario s;
    Light cur; // what holds before the first step
    bool have_loop = false;
    int line_no = 0;

    while (!text.empty()) {
        ++line_no;
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // A NUL ends a C string: passed on to anything that takes one, the
        // rest of the line would silently vanish.
        if (line.find('\0') != std::string_view::npos)
            return fail(error, origin, line_no, "a NUL byte in the line");
        if (const size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);

        const auto tok = tokens(line);
        if (tok.empty())
            continue;

        // The loop line may stand anywhere, so its period is compared with the last step only
        // after all lines are read.
        if (tok[0] == "loop") {
            if (have_loop)
                return fail(error, origin, line_no, "a second loop line");
            if (tok.size() != 2 || !ms_to_us(tok[1], s.loop_us) || s.loop_us == 0)
                return fail(error, origin, line_no, "expected: loop <period_ms>, period above 0");
            have_loop = true;
            continue;
        }

        uint64_t t_us = 0;
        if (!ms_to_us(tok[0], t_us))
            return fail(error, origin, line_no, "a step starts with its time in ms");
        if (tok.size() < 2)
            return fail(error, origin, line_no, "a step needs lux, counts, absent or present");
        // Equal times are allowed, and the later line wins, because at() takes the last step not
        // after the time asked for.
        if (!s.steps.empty() && t_us < s.steps.back().t_us)
            return fail(error, origin, line_no, "step times must not decrease");

        const std::string_view kind = tok[1];
        if (kind == "lux") {
            double lux = 0.0;
            double ir = 0.1;
            // Three tokens keep the default share of 0.1; four, "ir" without its value, are
            // refused.
            const bool ir_ok = tok.size() == 3 || (tok.size() == 5 && tok[3] == "ir" && number(tok[4], ir));
            if (tok.size() < 3 || !number(tok[2], lux) || !ir_ok)
                return fail(error, origin, line_no, "expected: <t_ms> lux <L> [ir <share>]");
            // The negated comparison also catches NaN, which from_chars accepts as a number, as it
            // does "inf".
            if (!(lux >= 0.0) || !std::isfinite(lux))
                return fail(error, origin, line_no, "lux must be a finite number, 0 or more");
            // The model divides by 1 - 2 * share, which would reach 0 at 0.5.
            if (!(ir >= 0.0 && ir < 0.5))
                return fail(error, origin, line_no, "the ir share must lie in [0, 0.5)");
            cur.raw = false;
            cur.lux = lux;
            cur.ir_share = ir;
            cur.ch0 = cur.ch1 = 0;
        } else if (kind == "counts") {
            uint16_t c0 = 0, c1 = 0;
            if (tok.size() != 4 || !number(tok[2], c0) || !number(tok[3], c1))
                return fail(error, origin, line_no, "expected: <t_ms> counts <ch0> <ch1>, each 0..65535");
            cur.raw = true;
            cur.ch0 = c0;
            cur.ch1 = c1;
        } else if (kind == "absent" || kind == "present") {
            if (tok.size() != 2)
                return fail(error, origin, line_no, "absent and present take nothing after them");
            cur.present = kind == "present";
        } else {
            return fail(error, origin, line_no, "unknown step kind (lux, counts, absent, present)");
        }
        s.steps.push_back({t_us, cur});
    }

    if (s.steps.empty())
        return fail(error, origin, 0, "no steps");
    // Equal is refused too: at() takes the time modulo the period, so a step at exactly that time
    // would never be reached.
    if (have_loop && s.loop_us <= s.steps.back().t_us)
        return fail(error, origin, 0, "the loop period must be longer than the last step's time");

    *this = std::move(s);
    return true;
}

// Gives the light of the last step at or before t_us; without a loop the final step holds for
// ever. In the window scenario 7600 ms folds to 1600 ms, upper_bound stops at the 3000 step, and
// the one before it, lux 20 from 1500, is the answer.
Light Scenario::at(uint64_t t_us) const
{
    if (steps.empty())
        return Light{};
    bool later_period = false;
    if (loop_us != 0) {
        // Must be noted before the modulo, which loses the number of periods gone by.
        later_period = t_us >= loop_us;
        t_us %= loop_us;
    }
    auto it = std::upper_bound(steps.begin(), steps.end(), t_us,
                               [](uint64_t t, const Step &s) { return t < s.t_us; });
    // With a first step at 1000 ms and a loop of 5000, 500 ms gives the default light, but 5500 ms
    // gives the last step's, which carries on across the wrap.
    if (it == steps.begin())
        return later_period ? steps.back().light : Light{};
    return std::prev(it)->light;
}

} // namespace sim
