/*
 * Turns the argument list into a CliOptions and derives the time limit that goes with it.
 * parse_cli builds its result in a local copy and moves it out only after the last check, so a
 * refused line leaves the caller's options as they were. Numeric values pass through parse_number,
 * which applies each option's range. cycle_bound works on the parsed options and relies on the
 * ranges enforced there.
 */
#include "cli.h"

#include <iterator>
#include <set>
#include <utility>

namespace board {

// Signs, spaces and empty text are refused, and *out is written only on success.
bool parse_number(const std::string &text, uint64_t min, uint64_t max, uint64_t *out, std::string *why)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        *why = "'" + text + "' is not a decimal number";
        return false;
    }
    uint64_t v = 0;
    for (char c : text) {
        const uint64_t d = uint64_t(c - '0');
        // Tests before multiplying, because a wrapped v could land back inside the range. With v =
        // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes, while 6 is
        // refused.
        if (v > (UINT64_MAX - d) / 10) {
            *why = text + " is too large (at most " + std::to_string(max) + ")";
            return false;
        }
        v = v * 10 + d;
    }
    if (v < min || v > max) {
        *why = text + (v < min ? " is too small (at least " + std::to_string(min) + ")"
                               : " is too large (at most " + std::to_string(max) + ")");
        return false;
    }
    *out = v;
    return true;
}

bool parse_cli(const std::vector<std::string> &args, bool (*looks_like_image)(const std::string &),
               CliOptions *out, std::string *error)
{
    CliOptions o;
    o.board.echo_console = true;
    o.elf = out->elf; // a built-in default, replaced by an image on the line
    // elf_given is separate from o.elf, which may already hold the default: the first image on the
    // line replaces that default and is not counted as a second one.
    bool elf_given = false, scenario_given = false;
    std::set<std::string> seen;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (!a.empty() && a[0] == '-' && a != "-") {
            // Every option counts once: a second one would silently win.
            const std::string key = a == "-h" ? "--help" : a;
            if (!seen.insert(key).second) {
                *error = a + " given twice";
                return false;
            }
        }
        // Takes the next argument whatever it looks like and moves i past it, so the loop does not
        // see it as an option: "--trace --stats" traces to a file called "--stats". The reference
        // a stays on the option itself, so later messages still name it.
        auto value = [&](const char *what, std::string *v) {
            if (i + 1 >= args.size()) {
                *error = a + " needs " + what;
                return false;
            }
            *v = args[++i];
            return true;
        };
        auto number = [&](const char *what, uint64_t min, uint64_t max, uint64_t *v) {
            std::string text, why;
            if (!value(what, &text))
                return false;
            if (!parse_number(text, min, max, v, &why)) {
                *error = a + ": " + why;
                return false;
            }
            return true;
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--scenario") {
            // The seen set catches a repeated --scenario; this catches a plain scenario name
            // followed by --scenario.
            if (scenario_given) {
                *error = "a scenario given twice";
                return false;
            }
            if (!value("a name or file", &o.board.scenario))
                return false;
            scenario_given = true;
        } else if (a == "--cycles") {
            if (!number("a count", 1, UINT64_MAX, &o.cycles))
                return false;
        } else if (a == "--ms") {
            if (!number("milliseconds", 1, kMaxMs, &o.ms))
                return false;
        } else if (a == "--max-time") {
            if (!number("seconds", 1, kMaxTimeS, &o.max_time_s))
                return false;
        } else if (a == "--trace") {
            if (!value("a file", &o.trace_path))
                return false;
        } else if (a == "--reg-trace") {
            if (!value("a file", &o.reg_trace_path))
                return false;
        } else if (a == "--regs") {
            if (!value("a file", &o.regs_path))
                return false;
        } else if (a == "--hse-fail") {
            o.board.hse_fail = true;
        } else if (a == "--no-sensor") {
            o.board.no_sensor = true;
        } else if (a == "--sda-stuck") {
            uint64_t n = 0;
            if (!number("a clock count", 1, kMaxStuckClocks, &n))
                return false;
            // The range check above keeps n at or below kMaxStuckClocks, so the narrowing loses
            // nothing.
            o.board.sda_stuck = unsigned(n);
        } else if (a == "--busy-lock") {
            o.board.busy_lock = true;
        } else if (a == "--stats") {
            o.stats = true;
        } else if (!a.empty() && a[0] == '-') {
            *error = "unknown option " + a;
            return false;
        } else if (looks_like_image(a) || scenario_given) {
            // Once a scenario is known, a plain argument is taken as the image even if it does not
            // look like one. Of three names that do not look like images, the first is the
            // scenario, the second the image, and the third is refused here.
            if (elf_given) {
                *error = "a second image: " + a + " (the first was " + o.elf + ")";
                return false;
            }
            o.elf = a;
            elf_given = true;
        } else {
            o.board.scenario = a;
            scenario_given = true;
        }
    }
    // Checked after the loop so that the two options may come in either order. Zero means not
    // given, since both options require at least 1.
    if (o.max_time_s && !o.cycles) {
        *error = "--max-time bounds --cycles, which is not given";
        return false;
    }
    const std::pair<const char *, const std::string *> outputs[] = {
        {"--trace", &o.trace_path}, {"--regs", &o.regs_path}, {"--reg-trace", &o.reg_trace_path}};
    // Compares each pair once; the empty test keeps two outputs that were not given from counting
    // as the same file.
    for (size_t i = 0; i < std::size(outputs); ++i)
        for (size_t k = i + 1; k < std::size(outputs); ++k)
            if (!outputs[i].second->empty() && *outputs[i].second == *outputs[k].second) {
                *error = std::string(outputs[i].first) + " and " + outputs[k].first + " name the same file " +
                         *outputs[i].second;
                return false;
            }
    *out = std::move(o);
    return true;
}

Ps cycle_bound(const CliOptions &o)
{
    if (!o.cycles)
        return kNever;
    uint64_t s = o.max_time_s;
    // Dividing the limit avoids a product that could wrap for a huge count. Three cycles get 10 +
    // 3 * 10 = 40 s.
    if (!s)
        s = o.cycles > (kMaxTimeS - kBoundStartS) / kBoundPerCycleS ? kMaxTimeS
                                                                      : kBoundStartS + o.cycles * kBoundPerCycleS;
    return s * kPsPerS;
}

} // namespace board
