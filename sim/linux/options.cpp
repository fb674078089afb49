/*
 * Turns the bench's settings text into checked structs and answers whether a transfer index or
 * time lies in a fault's ranges. Fault and instant lists are split at commas, each item is cut
 * into name and argument, and the small number and range parsers judge the argument. The list,
 * answer and command parsers fill a local result and assign it only at the end, so a failure
 * leaves the caller's struct as it was. parse_command gathers the options as text, then runs the
 * other parsers over that text purely as a check.
 */
#include "options.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace luxbench_options {

namespace {

// Returns false so that a parser can set the message and give up in one return statement. The
// point, range and count parsers carry no message; their callers word it with the whole item's
// text.
bool fail(std::string *error, const std::string &what)
{
    *error = what;
    return false;
}

// The kind of point decides what zero means: "0ms" is a valid time, while index "0" is refused.
bool parse_point(std::string_view s, Point *p)
{
    // A bare "ms" fails the size test, falls through to the index branch and is refused there as
    // not a number.
    if (s.size() > 2 && s.substr(s.size() - 2) == "ms") {
        uint64_t ms = 0;
        // The MAX_TIME limit keeps the conversion to microseconds far inside 64 bits: "20ms"
        // becomes 20000.
        if (!parse_count(s.substr(0, s.size() - 2), MAX_TIME, &ms))
            return false;
        *p = Point{true, ms * 1000};
        return true;
    }
    // Transfers and messages count from 1.
    uint64_t n = 0;
    if (!parse_count(s, std::numeric_limits<uint64_t>::max(), &n) || n == 0)
        return false;
    *p = Point{false, n};
    return true;
}

bool parse_range(std::string_view s, Range *r)
{
    // Only the first dash splits. "5-10-20" leaves "10-20" as the end, which is no number, and
    // "-5" leaves an empty start; both are refused.
    const size_t dash = s.find('-');
    if (dash == std::string_view::npos) {
        if (!parse_point(s, &r->from))
            return false;
        // A single point is a closed range with equal ends, so "3" covers index 3 alone.
        r->to = r->from;
        r->open_end = false;
        return true;
    }
    if (!parse_point(s.substr(0, dash), &r->from))
        return false;
    std::string_view to = s.substr(dash + 1);
    r->open_end = to.empty();
    // With an open end, `to` is never parsed, and Range::contains doesn't look at it.
    if (r->open_end)
        return true;
    if (!parse_point(to, &r->to))
        return false;
    // An index and a time have no common order, so "3-500ms" is accepted as it stands, while "9-3"
    // is refused.
    return r->from.time != r->to.time || r->from.v <= r->to.v;
}

// Drops empty items: "a,,b," gives "a" and "b". The pieces are views into `s`, so the text must
// outlive the result.
std::vector<std::string_view> split(std::string_view s, char sep)
{
    std::vector<std::string_view> out;
    while (!s.empty()) {
        const size_t end = std::min(s.find(sep), s.size());
        if (end > 0)
            out.push_back(s.substr(0, end));
        // The last item has no separator after it; the min keeps the step from running past the
        // end of the text.
        s.remove_prefix(std::min(end + 1, s.size()));
    }
    return out;
}

// NAME, NAME@ARG or NAME=ARG.
struct Item {
    std::string_view name, arg;
    // Kept apart from `arg` so that "nodev@" is still told from "nodev", although both have an
    // empty argument.
    char form = 0; // 0, '@' or '='
};

Item item_of(std::string_view text)
{
    Item it;
    // The first '@' or '=' ends the name, and a later one stays in the argument: "eio@3=4" gives
    // the argument "3=4", which then fails as a range.
    const size_t at = text.find_first_of("@=");
    it.name = text.substr(0, at);
    if (at != std::string_view::npos) {
        it.form = text[at];
        it.arg = text.substr(at + 1);
    }
    return it;
}

// lower_bound finds the first element not less than `v`. If that is `v` itself nothing is added;
// otherwise inserting there keeps the order, which this search relies on at the next call.
void add_sorted(std::vector<uint64_t> *list, uint64_t v)
{
    auto pos = std::lower_bound(list->begin(), list->end(), v);
    if (pos == list->end() || *pos != v)
        list->insert(pos, v);
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool Range::contains(uint64_t index, uint64_t t_us) const
{
    // Each end picks its own measure. For "3-500ms" a transfer matches once its index is 3 or
    // more, and as long as the time is at most 500000 us.
    auto after = [&](const Point &p) { return (p.time ? t_us : index) >= p.v; };
    auto before = [&](const Point &p) { return (p.time ? t_us : index) <= p.v; };
    return after(from) && (open_end || before(to));
}

bool Ranges::contains(uint64_t index, uint64_t t_us) const
{
    // An empty list gives false, so a fault that was not set never matches.
    return std::any_of(list.begin(), list.end(),
                       [&](const Range &r) { return r.contains(index, t_us); });
}

bool parse_count(std::string_view s, uint64_t max, uint64_t *v)
{
    // Checking the characters first refuses signs, spaces and the empty text. Digits that overflow
    // 64 bits are caught below by from_chars's error code.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || n > max)
        return false;
    *v = n;
    return true;
}

bool parse_gpio_layout(std::string_view name, const luxbench_gpio::Layout **layout,
                       std::string *error)
{
    *layout = luxbench_gpio::find_layout(name);
    if (*layout)
        return true;
    // The refusal lists every known layout, so the user can correct the name from the message.
    std::string names;
    for (const luxbench_gpio::Layout &l : luxbench_gpio::LAYOUTS)
        names += std::string(names.empty() ? "" : ", ") + l.name;
    return fail(error, "unknown GPIO layout " + std::string(name) + " (" + names + ")");
}

bool parse_faults(std::string_view list, Faults *faults, std::string *error)
{
    // Starts from what the caller already holds, so new items add to it. Because `f` is dropped on
    // a failure, the branches below may store a value before its item is known to be good.
    Faults f = *faults;
    for (std::string_view text : split(list, ',')) {
        const Item it = item_of(text);
        const std::string bad = "bad fault: " + std::string(text);
        auto flag = [&](bool *b) {
            *b = true;
            return it.form == 0;
        };
        // NAME alone means every transfer; NAME@RANGE adds a range.
        auto ranges = [&](Ranges *r, bool bare_allowed) {
            // A bare "eio" becomes the open range from index 1, the lowest index there is.
            // "vanish" passes false for bare_allowed and so must be given a range.
            Range range;
            if (it.form == 0 && bare_allowed) {
                range.from = Point{false, 1};
                range.open_end = true;
            } else if (it.form != '@' || !parse_range(it.arg, &range)) {
                return false;
            }
            r->list.push_back(range);
            return true;
        };
        bool ok = true;
        uint64_t v = 0;
        if (it.name == "nodev")
            ok = flag(&f.nodev);
        else if (it.name == "bind-busy")
            ok = flag(&f.bind_busy);
        else if (it.name == "nogpio")
            ok = flag(&f.nogpio);
        else if (it.name == "exported")
            ok = flag(&f.exported);
        else if (it.name == "claimed")
            ok = flag(&f.claimed);
        else if (it.name == "spi-nodev")
            ok = flag(&f.spi_nodev);
        else if (it.name == "spi-no-lsb")
            ok = flag(&f.spi.refuse_lsb_first);
        else if (it.name == "eio")
            ok = ranges(&f.eio, true);
        else if (it.name == "enxio")
            ok = ranges(&f.enxio, true);
        else if (it.name == "spi-eio")
            ok = ranges(&f.spi_eio, true);
        else if (it.name == "value-eio")
            ok = ranges(&f.value_eio, true);
        else if (it.name == "vanish")
            ok = ranges(&f.vanish, false);
        else if (it.name == "spi-refuse-hz") {
            // Zero is refused, and MAX_TIME is the largest 32-bit value, so the cast below loses
            // nothing.
            ok = it.form == '=' && parse_count(it.arg, MAX_TIME, &v) && v > 0;
            f.spi.refused_hz.push_back(uint32_t(v));
        } else if (it.name == "delay" || it.name == "udev-late" || it.name == "spi-max-hz" ||
                   it.name == "spi-bits") {
            const bool delay = it.name == "delay", late = it.name == "udev-late",
                       bits = it.name == "spi-bits";
            // The two SPI settings have no flag of their own: a nonzero value marks them as given,
            // which is why the next test refuses zero for them. The delay and "udev-late" may be
            // zero, so each needs its separate flag.
            const bool seen = delay  ? f.delay_set
                              : late ? f.udev_late_set
                              : bits ? f.spi.fixed_bits != 0
                                     : f.spi.max_speed_hz != 0;
            // The form and number are checked before the repeat, so a malformed second item is
            // reported as bad and not as given twice. "delay" is stored as given, in microseconds,
            // while "udev-late" is in milliseconds and is multiplied by 1000.
            if (it.form != '=' || !parse_count(it.arg, bits ? 32 : MAX_TIME, &v) ||
                (!delay && !late && v == 0))
                ok = false;
            else if (seen)
                return fail(error, std::string(it.name) + " given twice: " + std::string(text));
            else if (delay)
                f.delay_set = true, f.delay_us = v;
            else if (late)
                f.udev_late_set = true, f.udev_late_us = v * 1000;
            else if (bits)
                f.spi.fixed_bits = uint8_t(v);
            else
                f.spi.max_speed_hz = uint32_t(v);
        } else
            ok = false;
        if (!ok)
            return fail(error, bad);
    }
    *faults = f;
    return true;
}

bool parse_instants(std::string_view list, Instants *instants, std::string *error)
{
    Instants s = *instants;
    for (std::string_view text : split(list, ',')) {
        const Item it = item_of(text);
        uint64_t n = 0;
        // `least` is the smallest count allowed: "cycles=0" passes, while "transfer=0" and
        // "print=0" are refused.
        auto count = [&](std::vector<uint64_t> *to, uint64_t least) {
            if (it.form != '=' || !parse_count(it.arg, std::numeric_limits<uint64_t>::max(), &n) ||
                n < least)
                return false;
            add_sorted(to, n);
            return true;
        };
        auto ms = [&](std::vector<uint64_t> *to) {
            if (it.form != '=' || !parse_count(it.arg, MAX_TIME, &n))
                return false;
            add_sorted(to, n * 1000);
            return true;
        };
        // Stays false for an unknown name, which is refused below like a malformed item.
        bool ok = false;
        if (it.name == "register") {
            ok = it.form == 0;
            s.on_register = true;
        } else if (it.name == "cycles")
            ok = count(&s.cycles, 0);
        else if (it.name == "transfer")
            ok = count(&s.transfer, 1);
        else if (it.name == "print")
            ok = count(&s.print, 1);
        else if (it.name == "time")
            ok = ms(&s.time_us);
        else if (it.name == "after-register")
            ok = ms(&s.after_register_us);
        if (!ok)
            return fail(error, "bad SIGINT instant: " + std::string(text));
    }
    *instants = s;
    return true;
}

bool parse_answer(std::string_view answer_text, luxbench_spi::Answer *answer, std::string *error)
{
    luxbench_spi::Answer a;
    if (answer_text.empty() || answer_text == "echo") {
        a.kind = luxbench_spi::Answer::echo;
    } else if (answer_text == "zero") {
        a.kind = luxbench_spi::Answer::zero;
    } else {
        a.kind = luxbench_spi::Answer::list;
        // `high` holds the state: -1 between bytes, 0 to 15 for a first digit waiting for its
        // second, -2 after a character that is neither hex nor a separator.
        int high = -1;
        for (char c : answer_text) {
            if (c == ' ' || c == ',' || c == ':') {
                // Leaving with the digit still in `high` makes the check after the loop refuse the
                // text, so "A B" does not become the byte AB.
                if (high >= 0)
                    break; // half a byte before the separator
                continue;
            }
            int d = hex_digit(c);
            if (d < 0) {
                high = -2;
                break;
            }
            if (high < 0) {
                high = d;
            } else {
                // For "A5" the digits are 10 and 5: 10 << 4 | 5 is 165.
                a.bytes.push_back(uint8_t(high << 4 | d));
                high = -1;
            }
        }
        // Anything but -1 means a bad character or a lone digit, as in "AAB". Text made only of
        // separators ends at -1 but has no bytes, and is refused too.
        if (high != -1 || a.bytes.empty())
            return fail(error, "bad SPI answer: " + std::string(answer_text) +
                                   " (echo, zero or hex bytes)");
    }
    *answer = a;
    return true;
}

bool parse_signal(std::string_view name, int *signo, std::string *error)
{
    if (name.empty() || name == "INT")
        *signo = SIGINT;
    else if (name == "TERM")
        *signo = SIGTERM;
    else
        return fail(error, "unknown signal " + std::string(name) + " (INT, TERM)");
    return true;
}

const char *signal_name(int signo)
{
    // Any number other than SIGTERM is named "SIGINT"; parse_signal yields just these two.
    return signo == SIGTERM ? "SIGTERM" : "SIGINT";
}

bool parse_command(const std::vector<std::string> &args, Command *command, std::string *error)
{
    Command c;
    bool seen_scenario = false, seen_trace = false, seen_answer = false, seen_layout = false,
         seen_signal = false;
    // Repeated options become one comma list, so "given twice" is also noticed across two --fault
    // options, when the whole list is parsed at the end.
    auto join = [](std::string *list, const std::string &item) {
        if (!list->empty())
            *list += ',';
        *list += item;
    };
    size_t i = 0;
    for (; i < args.size(); i++) {
        const std::string &a = args[i];
        // Everything after "--" belongs to the program, so its own options, even --help, are not
        // read here.
        if (a == "--")
            break;
        // Help wins over whatever follows it and needs no program, but an error in an earlier
        // argument has already been returned.
        if (a == "--help" || a == "-h") {
            *command = Command{};
            command->help = true;
            return true;
        }
        const bool takes_value = a == "--scenario" || a == "--cycles" || a == "--trace" ||
                                 a == "--fault" || a == "--sigint" || a == "--spi-answer" ||
                                 a == "--gpio-layout" || a == "--signal";
        // rfind with position 0 tests only the start of the text, so a scenario name may contain a
        // dash further on.
        if (!takes_value && a.rfind("-", 0) == 0)
            return fail(error, "unknown option " + a + " (see --help)");
        std::string value = a;
        if (takes_value) {
            if (i + 1 >= args.size())
                return fail(error, a + " needs a value");
            // Takes the next argument whatever it looks like, so a value may begin with a dash and
            // even "--" is taken as one.
            value = args[++i];
            if (value.empty())
                return fail(error, a + " needs a value, not an empty one");
        }
        auto single = [&](bool *seen, std::string *to, const char *what) {
            if (*seen)
                return fail(error, std::string(what) + " given twice");
            *seen = true;
            *to = value;
            return true;
        };
        // A plain argument and --scenario share one flag, so giving both, or two plain ones, is
        // refused.
        if (!takes_value || a == "--scenario") {
            if (!single(&seen_scenario, &c.scenario, "the scenario"))
                return false;
        } else if (a == "--trace") {
            if (!single(&seen_trace, &c.trace, "--trace"))
                return false;
        } else if (a == "--spi-answer") {
            if (!single(&seen_answer, &c.spi_answer, "--spi-answer"))
                return false;
        } else if (a == "--gpio-layout") {
            if (!single(&seen_layout, &c.gpio_layout, "--gpio-layout"))
                return false;
        } else if (a == "--signal") {
            if (!single(&seen_signal, &c.signal, "--signal"))
                return false;
        } else if (a == "--cycles") {
            uint64_t n = 0;
            // The number itself is not kept. The check gives a message naming --cycles and stops a
            // value such as "3,print=2" from slipping a second item into the list joined below.
            if (!parse_count(value, std::numeric_limits<uint64_t>::max(), &n))
                return fail(error, "bad --cycles value: " + value +
                                       " (a count from 0 to 18446744073709551615)");
            join(&c.sigint, "cycles=" + value);
        } else if (a == "--fault") {
            join(&c.faults, value);
        } else {
            join(&c.sigint, value);
        }
    }
    // `i` stands at "--", or at the end when there was none. Both a missing "--" and one with
    // nothing after it are refused here.
    if (i + 1 >= args.size())
        return fail(error, "no program given after --");
    c.program.assign(args.begin() + long(i) + 1, args.end());

    // These results are thrown away: the command keeps the text. The first parser that fails
    // supplies the message, and the scenario is not checked here.
    Faults faults;
    Instants instants;
    luxbench_spi::Answer answer;
    const luxbench_gpio::Layout *layout = nullptr;
    int signo = 0;
    if (!parse_faults(c.faults, &faults, error) || !parse_instants(c.sigint, &instants, error) ||
        !parse_answer(c.spi_answer, &answer, error) ||
        !parse_gpio_layout(c.gpio_layout, &layout, error) ||
        !parse_signal(c.signal, &signo, error))
        return false;
    *command = c;
    return true;
}

} // namespace luxbench_options
