/*
 * Judges console text and bus traces and returns verdicts that say what failed and where.
 * judge_farewell_run and judge_running look for the farewell first and hand the text on to
 * judge_transcript, which splits it at CR LF and lets a line's position decide which form it must
 * have. INT, lux and ID lines are held against what the bridge's own formatter prints. For traces,
 * parse_trace comes first: judge_bench_trace and gain_path both take its split lines. Apart from
 * the banner lists, which are built once, no state is kept between calls.
 */
#include "transcript.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>

namespace transcript {

namespace {

// substr clamps to the length of `s`, so a text shorter than the prefix compares unequal instead
// of throwing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// `part` could be the start of `whole`.
bool could_start(std::string_view part, std::string_view whole) { return starts_with(whole, part); }

// `l` is exactly a line of kind `kind` as the programs print it.
bool printed_as(std::string_view l, bridge::LineKind kind, bridge::Line *line)
{
    *line = bridge::parse_line(l);
    // Printing the parsed value again refuses spellings a parser might tolerate: if "Lux = 012"
    // reads as 12, it comes back as "Lux = 12" and differs.
    return line->kind == kind && bridge::format_line(*line) == l;
}

// Sets the overflow and lux fields and leaves int_low as the INT line set it. `c` may already be
// changed when this returns false.
bool lux_line(std::string_view l, Cycle *c)
{
    bridge::Line line;
    if (!printed_as(l, bridge::LineKind::lux, &line))
        return false;
    c->overflow = line.saturated;
    c->lux = line.value;
    return !c->overflow || c->lux == 0; // an overflow cycle yields 0
}

// The start of a lux line, cut anywhere (maybe right after its CR).
bool lux_line_start(std::string_view p)
{
    // An empty text or a part of the overflow message, up to all of it, passes here.
    if (could_start(p, kOverflow))
        return true;
    std::string_view rest = p;
    if (starts_with(rest, kOverflow))
        rest.remove_prefix(kOverflow.size());
    if (could_start(rest, bridge::lux_head))
        return true;
    // lux_line wants the text without its line end, so a CR that was already printed comes off
    // first.
    if (!p.empty() && p.back() == '\r')
        p.remove_suffix(1);
    // A number cut short is itself a printable lux line, so the whole-line check serves for cuts
    // too: "Lux = 28089" passes as the start of "Lux = 280896".
    Cycle c;
    return lux_line(p, &c);
}

// The text of an INT line.
std::string int_text(unsigned value)
{
    return bridge::format_line(bridge::Line{bridge::LineKind::int_report, value, false});
}

// Spells out CR and LF so that a failure message stays on one line and shows which line end was
// there.
std::string shown(std::string_view s)
{
    std::string out;
    for (char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// The figures, cycles and ID of a failed verdict stay at their defaults; counts gathered before
// the failure are not passed on.
Verdict fail(std::string kind, std::string detail = {})
{
    Verdict v;
    v.ok = false;
    v.kind = std::move(kind);
    v.detail = std::move(detail);
    return v;
}

} // namespace

const std::vector<std::string> &banner(Program p)
{
    static const std::vector<std::string> luxmon(std::begin(bridge::luxmon_banner),
                                                 std::end(bridge::luxmon_banner));
    static const std::vector<std::string> solvane(std::begin(bridge::solvane_banner),
                                                  std::end(bridge::solvane_banner));
    return p == Program::luxmon ? luxmon : solvane;
}

Verdict judge_transcript(std::string_view text, const Rules &rules)
{
    std::vector<std::string_view> lines;
    // Each piece is a view into the caller's text, without its CR LF. A lone LF does not split, so
    // it stays inside a line and makes the comparison with the printed form fail.
    for (size_t end; (end = text.find("\r\n")) != std::string_view::npos;) {
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 2);
    }
    const std::string_view cut = text; // after the last CR LF: empty unless cut mid-line
    if (rules.whole && !cut.empty())
        return fail("malformed", "ends inside a line: \"" + shown(cut) + "\"");

    const std::vector<std::string> &head = banner(rules.program);
    // The allowed value is read as hex and printed through the formatter, so the rule list needs
    // no knowledge of the line's layout. For a cut line the CR is added to the wanted text, since
    // the cut may fall between CR and LF.
    auto id_line = [&](std::string_view l, bool partial, std::string *id) {
        for (const std::string &want : rules.ids) {
            const unsigned value = unsigned(std::strtoul(want.c_str(), nullptr, 16));
            const std::string line = bridge::format_line(bridge::Line{bridge::LineKind::chip_id, value, false});
            if (partial ? could_start(l, line + "\r") : l == line) {
                *id = want;
                return true;
            }
        }
        return false;
    };

    Verdict v;
    v.figures.lines = lines.size();
    v.figures.cut = !cut.empty();
    // Lives outside the loop because one cycle is put together from three consecutive lines.
    Cycle c;
    size_t slot = 0; // start-up lines, then 3 per cycle
    for (std::string_view l : lines) {
        const std::string at = "line " + std::to_string(slot + 1) + " \"" + shown(l) + "\"";
        if (slot < head.size()) {
            if (l != head[slot])
                return fail("malformed", "start-up " + at);
        } else if (slot == head.size()) {
            if (!id_line(l, false, &v.id))
                return fail("malformed", "ID " + at);
        } else {
            // The ID line takes the slot head.size(), hence the extra 1. With luxmon's three
            // banner lines, slot 4 gives 0 (INT), slot 5 gives 1 (lux), slot 6 gives 2 (empty
            // line), and slot 7 starts the next cycle.
            switch ((slot - head.size() - 1) % 3) {
            case 0: {
                bridge::Line report;
                if (!printed_as(l, bridge::LineKind::int_report, &report))
                    return fail("malformed", "INT " + at);
                c = Cycle{};
                c.int_low = report.value == 1;
                (c.int_low ? v.figures.int1 : v.figures.int0)++;
                break;
            }
            case 1:
                if (!lux_line(l, &c))
                    return fail("malformed", "lux " + at);
                v.figures.overflow += c.overflow;
                // value_or makes the first lux line its own minimum and maximum. An overflow cycle
                // takes part with its 0, so readings of 120 and an overflow give a minimum of 0.
                v.figures.lux_min = std::min(v.figures.lux_min.value_or(c.lux), c.lux);
                v.figures.lux_max = std::max(v.figures.lux_max.value_or(c.lux), c.lux);
                break;
            default:
                if (!l.empty())
                    return fail("malformed", at + " where the cycle's empty line belongs");
                // A cycle is stored once its empty line has come; until then its INT and lux lines
                // show in the figures alone.
                v.cycles.push_back(c);
                break;
            }
        }
        slot++;
    }
    // `slot` now names the line that the cut text would have become, so the same positions apply
    // with prefix checks in place of whole ones.
    if (!cut.empty()) {
        bool ok;
        // Scratch value: v.id stays empty until a whole ID line was seen, as a cut one may still
        // fit several allowed values.
        std::string id;
        if (slot < head.size())
            ok = could_start(cut, head[slot] + "\r");
        else if (slot == head.size())
            ok = id_line(cut, true, &id);
        else
            switch ((slot - head.size() - 1) % 3) {
            case 0: ok = could_start(cut, int_text(0) + "\r") || could_start(cut, int_text(1) + "\r"); break;
            case 1: ok = lux_line_start(cut); break;
            // The cut is not empty here, and an empty line has nothing but its CR before the LF.
            default: ok = cut == "\r"; break;
            }
        if (!ok)
            return fail("malformed", "cut line \"" + shown(cut) + "\"");
    }
    return v;
}

Verdict judge_farewell_run(std::string_view out, const Rules &rules)
{
    const size_t at = out.find(kFarewell);
    if (at == std::string_view::npos)
        return fail("no-farewell", "in \"" + shown(out.substr(out.size() > 200 ? out.size() - 200 : 0)) + "\"");
    // Tested before the position, so a repeated farewell is reported as such and not as text after
    // the first one.
    if (out.find(kFarewell, at + 1) != std::string_view::npos)
        return fail("farewell-twice");
    if (at + kFarewell.size() != out.size())
        return fail("farewell-not-last", "followed by \"" + shown(out.substr(at + kFarewell.size())) + "\"");
    // The farewell's own leading CR LF goes with it. A line that was interrupted therefore stays a
    // cut line, which passes unless rules.whole is set.
    return judge_transcript(out.substr(0, at), rules);
}

Verdict judge_running(std::string_view out, const Rules &rules)
{
    if (out.find(kFarewell) != std::string_view::npos)
        return fail("early-farewell");
    return judge_transcript(out, rules);
}

std::string strip_typescript(std::string_view text)
{
    if (starts_with(text, "Script started on ")) {
        const size_t nl = text.find('\n');
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    const size_t done = text.rfind("Script done on ");
    // The footer counts only if it starts a line and its newline is the last character; otherwise
    // the words are kept as console text. The newline in front of it is dropped as well, because
    // it belongs to the footer.
    if (done != std::string_view::npos && (done == 0 || text[done - 1] == '\n') &&
        text.find('\n', done) == text.size() - 1)
        text = text.substr(0, done == 0 ? 0 : done - 1);
    return std::string(text);
}

std::string Verdict::text() const
{
    if (!ok)
        return "fail " + kind + (detail.empty() ? "" : ": " + detail);
    // A dash marks that no lux line was seen, which a 0 could not tell from a dark reading.
    auto lux = [](const std::optional<unsigned> &v) { return v ? std::to_string(*v) : std::string("-"); };
    return "ok cut=" + std::to_string(figures.cut) + " cycles=" + std::to_string(cycles.size()) +
           " int0=" + std::to_string(figures.int0) + " int1=" + std::to_string(figures.int1) +
           " lines=" + std::to_string(figures.lines) + " lux_max=" + lux(figures.lux_max) +
           " lux_min=" + lux(figures.lux_min) + " overflow=" + std::to_string(figures.overflow);
}

// ---------------------------------------------------------------- traces

std::vector<TraceLine> parse_trace(std::string_view text)
{
    std::vector<TraceLine> out;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view l = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        const size_t close = l.find("] ");
        if (l.empty() || l[0] != '[' || close == std::string_view::npos)
            continue;
        const std::string stamp(l.substr(1, close - 1));
        char *end = nullptr;
        const double t = std::strtod(stamp.c_str(), &end);
        // strtod would also take forms such as "1e5", "inf" or a minus sign; the character check
        // keeps those lines out.
        if (end == stamp.c_str() || stamp.find_first_not_of(" 0123456789.") != std::string::npos)
            continue;
        out.push_back({t, std::string(l.substr(close + 2))});
    }
    return out;
}

TraceVerdict judge_bench_trace(const std::vector<TraceLine> &trace)
{
    TraceVerdict v;
    // Unlike fail() above, this keeps the counts gathered so far in the verdict.
    auto failed = [&](std::string kind, std::string detail = {}) {
        v.ok = false;
        v.kind = std::move(kind);
        v.detail = std::move(detail);
        return v;
    };
    // Descriptors now open, keyed by name. "O /dev/i2c-1 d2" from offset 13 and "C d2" from offset
    // 2 both give "d2", so a close finds its open.
    std::map<std::string, bool> open;
    std::optional<std::string> exit_record;
    bool sigint = false;
    for (const TraceLine &l : trace) {
        const std::string &e = l.event;
        if (exit_record)
            return failed("trace-after-exit", "\"" + e + "\"");
        if (starts_with(e, "O /dev/i2c-1 d")) {
            open[e.substr(13)] = true;
            v.opened++;
        } else if (starts_with(e, "C d")) {
            open.erase(e.substr(2));
        } else if (starts_with(e, "SIGINT ")) {
            if (!sigint)
                v.sigint = e.substr(7);
            sigint = true;
        } else if (starts_with(e, "EXIT open ")) {
            exit_record = e.substr(10);
        } else if (starts_with(e, "W ") || starts_with(e, "R ") || starts_with(e, "G ")) {
            // Opens and closes may still follow SIGINT, since closing the bus is part of an
            // orderly end; transfers and GPIO accesses may not.
            if (sigint)
                return failed("traffic-after-sigint", "\"" + e + "\" after SIGINT " + v.sigint);
            const auto ends = [&](std::string_view s) {
                return e.size() >= s.size() && e.compare(e.size() - s.size(), s.size(), s) == 0;
            };
            v.eio += ends("FAULT EIO");
            v.enxio += ends("FAULT ENXIO");
            v.nack += e.find("NACK ") != std::string::npos;
        }
    }
    if (!exit_record)
        return failed("no-exit-record", "the trace has no EXIT line");
    // Two accounts must agree: the opens and closes followed here, and the exit record. A
    // descriptor without a close fails even if the record says "none".
    if (!open.empty() || *exit_record != "none")
        return failed("bus-open-at-exit", "open at exit: " + *exit_record);
    return v;
}

std::string TraceVerdict::text() const
{
    if (!ok)
        return "fail " + kind + (detail.empty() ? "" : ": " + detail);
    std::string s = sigint.empty() ? "untraced" : sigint;
    // Keeps the value free of spaces so the text still splits into key=value words: "transfer 12"
    // becomes "transfer:12".
    std::replace(s.begin(), s.end(), ' ', ':');
    return "ok opened=" + std::to_string(opened) + " sigint=" + s + " eio=" + std::to_string(eio) +
           " enxio=" + std::to_string(enxio) + " nack=" + std::to_string(nack);
}

GainPath gain_path(const std::vector<TraceLine> &trace)
{
    // The transfers, without a read's command phase where the platform sends
    // it as a write of its own ("W A1" before "R A1 1 -> ..." on i2c-dev).
    std::vector<std::string_view> bus;
    GainPath g;
    for (const TraceLine &l : trace) {
        const std::string &e = l.event;
        if (!starts_with(e, "W ") && !starts_with(e, "R "))
            continue;
        // Counted before the command phases are dropped and for every W or R line, so a bare "W
        // NACK" is included.
        g.nacks += e.find(" NACK") != std::string::npos;
        if (e.size() == 4 && e[0] == 'W')
            continue;
        bus.push_back(e);
    }
    auto control_read = [](std::string_view e) { return starts_with(e, "R A1 1 -> "); };
    auto control_write = [](std::string_view e) { return starts_with(e, "W A1 ") && e.size() == 7; };
    auto control = [](std::string_view e) { return starts_with(e.substr(1), " A1 "); };
    for (size_t i = 0; i + 1 < bus.size(); i++) {
        // A read right after another CONTROL access is the second half of a pair already looked
        // at, such as the step-down's own read; counting it would double the result.
        if (!control_read(bus[i]) || (i > 0 && control(bus[i - 1])))
            continue;
        // Start-up reads CONTROL twice, each read followed by its write.
        if (control_write(bus[i + 1]))
            continue;
        if (control_read(bus[i + 1]))
            g.step_downs++;
        else
            g.gave_up++;
    }
    bool seen = false;
    unsigned last = 0;
    for (std::string_view e : bus) {
        if (!control_write(e))
            continue;
        // AGAIN is bits 5:4 of CONTROL: the low two bits of the high digit.
        const unsigned gain = unsigned(std::strtoul(std::string(e.substr(5, 1)).c_str(), nullptr, 16)) & 3;
        // Compares with the write just before, and the first write only sets the baseline. Values
        // 10, 01, 21 give gains 1, 0, 2, which is one rise.
        g.raised += seen && gain > last;
        last = gain;
        seen = true;
    }
    return g;
}

} // namespace transcript
