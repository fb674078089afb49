/*
 * Works out which light each printed reading was measured under, then sums the result up as text,
 * plot data or errors per decade. step_table cuts the run into rows at the scenario's step times,
 * takes one time per cycle from the bus trace, and puts the k-th console cycle in the row that
 * holds the k-th time. Console and trace must therefore begin at the same cycle, or every later
 * pairing shifts. The formatters and decade_errors only read the finished table, and no state is
 * kept between calls.
 */
#include "light_steps.h"

#include "measurement_cycle.h"
#include "tsl2591_registers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace transcript {

namespace {

using namespace sim::tsl2591_registers;

// The bytes of a write line of the bus listing ("W A0 93"), command first.
bool write_bytes(const std::string &event, std::vector<uint8_t> *bytes)
{
    if (event.rfind("W ", 0) != 0)
        return false;
    bytes->clear();
    // Each byte takes three characters, two digits and a space: in "W A0 93" the bytes start at 2
    // and 5.
    for (size_t at = 2; at + 2 <= event.size(); at += 3) {
        char *end = nullptr;
        const std::string hex = event.substr(at, 2);
        const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
        // Both digits must parse and a space or the end must follow. The second test matters
        // because FAULT and EFAULT begin with valid hex, FA and EF, and would otherwise add a
        // byte.
        if (end != hex.c_str() + 2 || (at + 2 < event.size() && event[at + 2] != ' '))
            break; // NACK, FAULT, EFAULT: the listing's words after the bytes
        bytes->push_back(uint8_t(v));
    }
    // True promises at least one byte, so callers may read the command at index 0 without a check.
    return !bytes->empty();
}

// When the light was taken for each cycle's reading, in the trace's order:
// the end of the last integration before the cycle's last channel-0 read.
// Integrations run back to back from the enable, each as long as the
// CONTROL value at its start makes it.
std::vector<double> reading_times(const std::vector<TraceLine> &trace)
{
    std::vector<double> out;
    std::vector<std::pair<double, uint8_t>> control = {{0.0, 0}}; // from reset: 100 ms
    // The last entry at or before `t` wins. The seed entry at time 0 means there is a value even
    // before the first CONTROL write.
    auto control_at = [&](double t) {
        uint8_t v = control.front().second;
        for (const auto &[when, value] : control)
            if (when <= t)
                v = value;
        return v;
    };
    bool enabled = false;
    // A negative `read_at` means no channel-0 read since the last cycle marker.
    double started = 0, read_at = -1;
    std::vector<uint8_t> w;
    for (const TraceLine &l : trace) {
        if (write_bytes(l.event, &w)) {
            const uint8_t cmd = w[0];
            if (sim::is_cycle_marker(cmd)) {
                // A marker closes one cycle and adds exactly one time. Without a channel-0 read
                // the marker's own time stands in, because leaving the entry out would shift all
                // later cycles against the console.
                out.push_back(read_at >= 0 ? read_at : l.t_s);
                read_at = -1;
            } else if (is_command(cmd) && transaction(cmd) == TRANSACTION_NORMAL && w.size() > 1) {
                // The register pointer moves on over the data, as the sensor's does.
                for (size_t i = 1; i < w.size(); i++) {
                    // Index 0 is the command byte, so the first data byte goes to the addressed
                    // register itself. "W A0 93 10" puts 93 in ENABLE and 10 in CONTROL.
                    const uint8_t reg = uint8_t((addr_sf(cmd) + i - 1) & ADDR_SF_MASK);
                    if (reg == ENABLE) {
                        const bool on = (w[i] & (PON | AEN)) == (PON | AEN);
                        // Only a change from off to on starts the integrations anew. Writing
                        // ENABLE again with both bits still set leaves their timing alone.
                        if (on && !enabled)
                            started = l.t_s;
                        enabled = on;
                    } else if (reg == CONTROL) {
                        control.emplace_back(l.t_s, w[i]);
                    }
                }
            }
        } else if (l.event.rfind("R ", 0) == 0 && l.event.find(" -> ") != std::string::npos) {
            // Reads without " -> " returned no data and are passed over. For the others, the two
            // digits after "R " are the command, parsed by the same helper as a write.
            std::vector<uint8_t> cmd;
            if (!write_bytes("W " + l.event.substr(2, 2), &cmd) ||
                addr_sf(cmd[0]) != C0DATAL || !enabled)
                continue;
            // Steps from one integration end to the next, since a CONTROL write can change the
            // length between them. With the enable at 2.0 s, 100 ms each and a read at 2.35 s, the
            // ends are 2.1, 2.2 and 2.3, and 2.3 is kept.
            double end = started;
            for (;;) {
                const double next = end + double(atime_us(control_at(end))) / 1e6;
                if (next > l.t_s)
                    break;
                end = next;
            }
            // If no integration had finished since the enable, the time of the read itself is
            // used. A later read in the same cycle overwrites this value.
            read_at = end > started ? end : l.t_s;
        }
    }
    if (read_at >= 0)
        out.push_back(read_at); // a last cycle printed before its clear
    return out;
}

// Where the steps begin, from 0 to `end_s`: every step time of every loop
// period, and 0 itself (0 lux until the first step).
std::vector<double> step_starts(const sim::Scenario &s, double end_s)
{
    std::vector<double> starts = {0};
    const uint64_t end_us = uint64_t(end_s * 1e6);
    for (uint64_t base = 0;; base += s.loop_us) {
        for (const sim::Scenario::Step &st : s.steps)
            if (base + st.t_us <= end_us)
                starts.push_back(double(base + st.t_us) / 1e6);
        // Without a loop period one pass is enough, and `base` would never advance. With steps at
        // 0 and 500 ms, a 1000 ms loop and an end at 1.81 s, the starts are 0, 0.5, 1 and 1.5.
        if (s.loop_us == 0 || base + s.loop_us > end_us)
            break;
    }
    // unique() drops only neighbouring duplicates, so the sort must come first. The 0 put in at
    // the top is a duplicate whenever the scenario has a step at 0.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

// "120 ×6, 20 ×5" for a run of values.
template <typename T, typename Show> std::string runs(const std::vector<T> &v, Show show)
{
    std::string out;
    for (size_t i = 0; i < v.size();) {
        size_t j = i;
        // Values are compared by their shown text, so readings that print alike count as one run:
        // 120, 120, 20 gives "120 x2, 20". `j` starts at `i` and so moves on by at least one.
        while (j < v.size() && show(v[j]) == show(v[i]))
            j++;
        if (!out.empty())
            out += ", ";
        out += show(v[i]);
        if (j - i > 1)
            out += " x" + std::to_string(j - i);
        i = j;
    }
    return out.empty() ? "-" : out;
}

} // namespace

std::string describe(const sim::Light &l)
{
    char text[64];
    if (!l.present)
        return "absent";
    if (l.raw)
        std::snprintf(text, sizeof text, "counts %u %u", unsigned(l.ch0), unsigned(l.ch1));
    else
        std::snprintf(text, sizeof text, "%g lux", l.lux);
    return text;
}

StepTable step_table(const sim::Scenario &scenario, const std::vector<Cycle> &cycles,
                     const std::vector<TraceLine> &trace)
{
    StepTable t;
    t.cycles = cycles.size();
    // An empty trace still yields one row, from 0 to 0, and leaves all cycles unplaced.
    const double end_s = trace.empty() ? 0 : trace.back().t_s;
    const std::vector<double> starts = step_starts(scenario, end_s);
    for (size_t i = 0; i < starts.size(); i++) {
        StepRow r;
        r.from_s = starts[i];
        r.to_s = i + 1 < starts.size() ? starts[i + 1] : end_s;
        const sim::Light l = scenario.at(uint64_t(starts[i] * 1e6));
        r.applied = describe(l);
        // NaN marks light that has no lux value. Code that reads the table must test for it with
        // isnan, as comparisons with NaN are false.
        r.applied_lux = l.present && !l.raw ? l.lux : std::nan("");
        t.rows.push_back(r);
    }
    const std::vector<double> at = reading_times(trace);
    for (size_t k = 0; k < cycles.size(); k++) {
        if (k >= at.size() || t.rows.empty()) {
            t.unplaced++;
            continue;
        }
        // Picks the last start at or before the reading, so a reading exactly on a boundary
        // belongs to the new step. With starts 0, 1 and 1.5, a reading at 1.3 gives index 2 less
        // 1, row 1.
        auto row = std::upper_bound(starts.begin(), starts.end(), at[k]) - starts.begin() - 1;
        StepRow &r = t.rows[size_t(std::max<long>(row, 0))];
        // The two vectors grow together, as format_points uses one index for both.
        r.cycles.push_back(cycles[k]);
        r.lit_s.push_back(at[k]);
    }
    return t;
}

std::string decade_name(int decade)
{
    // For -3 this gives "0." + "00" + "1". For 4 the group is 1, which leaves one zero: "10k".
    // Exponents past the G group only gain zeros.
    auto power = [](int e) {
        if (e < 0)
            return "0." + std::string(size_t(-e - 1), '0') + "1";
        static const char *const suffix[] = {"", "k", "M", "G"};
        const int group = std::min(e / 3, 3);
        return "1" + std::string(size_t(e - 3 * group), '0') + suffix[group];
    };
    return power(decade) + "-" + power(decade + 1);
}

DecadeErrors decade_errors(const StepTable &t, size_t settle, double bound_lux, double bound_share,
                           int lowest, int highest)
{
    DecadeErrors out;
    for (int d = lowest; d <= highest; d++) {
        DecadeError e;
        e.decade = d;
        out.decades.push_back(e);
    }
    for (const StepRow &r : t.rows) {
        const double lux = r.applied_lux;
        if (std::isnan(lux) || lux <= 0)
            continue;
        // This test comes before the range check, so a step outside the decades asked for can
        // still count as unjudged.
        if (r.cycles.size() <= settle) {
            // The step the run ended in may have had no time for more.
            out.unjudged += &r != &t.rows.back();
            continue;
        }
        // floor() is needed below 1 lux: log10(0.2) is about -0.7 and belongs to decade -1, while
        // a plain cast would give 0.
        const int d = int(std::floor(std::log10(lux)));
        if (d < lowest || d > highest)
            continue;
        DecadeError &e = out.decades[size_t(d - lowest)];
        const double bound = std::max(bound_lux, bound_share * lux);
        for (size_t k = settle; k < r.cycles.size(); k++) {
            const Cycle &c = r.cycles[k];
            const double error = std::fabs(double(c.lux) - lux);
            e.readings++;
            e.over += error > bound;
            e.overflows += c.overflow;
            // The first reading is taken outright, as `e.bound` is still 0. After that the ratio
            // decides: 12 lux off at 1000 lux (bound 10) beats 89 off at 9000 (bound 90). A tie
            // keeps the earlier one.
            if (e.readings == 1 || error / bound > e.error / e.bound) {
                e.applied = lux;
                e.reported = c.lux;
                e.error = error;
                e.bound = bound;
            }
        }
    }
    return out;
}

std::string format_decade_errors(const DecadeErrors &e, size_t unplaced)
{
    std::string out;
    char line[256];
    // Decades without readings are printed too, with zeros, so that outputs for the same range
    // have the same lines.
    for (const DecadeError &d : e.decades) {
        std::snprintf(line, sizeof line,
                      "decade=%s readings=%zu over=%zu overflows=%zu applied=%g reported=%u "
                      "error=%g bound=%g\n",
                      decade_name(d.decade).c_str(), d.readings, d.over, d.overflows, d.applied,
                      d.reported, d.error, d.bound);
        out += line;
    }
    std::snprintf(line, sizeof line, "unjudged=%zu unplaced=%zu\n", e.unjudged, unplaced);
    return out + line;
}

std::string format_points(const StepTable &t)
{
    std::string out = "# applied\n";
    char line[64];
    for (const StepRow &r : t.rows) {
        // Two points per row draw the light as a flat stretch. The next row starts at the same
        // time, which makes the jump vertical.
        for (double at : {r.from_s, r.to_s}) {
            if (std::isnan(r.applied_lux))
                std::snprintf(line, sizeof line, "%.3f ?\n", at);
            else
                std::snprintf(line, sizeof line, "%.3f %g\n", at, r.applied_lux);
            out += line;
        }
    }
    // gnuplot takes two blank lines as the start of a new data set, which "index" then selects.
    out += "\n\n# reported\n";
    for (const StepRow &r : t.rows)
        for (size_t k = 0; k < r.cycles.size(); k++) {
            std::snprintf(line, sizeof line, "%.3f %u\n", r.lit_s[k], r.cycles[k].lux);
            out += line;
        }
    return out;
}

std::string format_step_table(const StepTable &t)
{
    std::string out;
    char line[512];
    std::snprintf(line, sizeof line, "  %-13s %-19s %-30s %s\n", "time (s)", "light applied",
                  "reported (lux)", "INT (1: pulled low)");
    out += line;
    size_t int1 = 0, overflow = 0;
    for (const StepRow &r : t.rows) {
        char span[32];
        std::snprintf(span, sizeof span, "%5.1f-%-5.1f", r.from_s, r.to_s);
        const std::string reported = runs(r.cycles, [](const Cycle &c) {
            // The word is part of the compared text, so an overflow printed as 0 does not merge
            // with a plain reading of 0.
            return c.overflow ? "overflow " + std::to_string(c.lux) : std::to_string(c.lux);
        });
        const std::string ints =
            runs(r.cycles, [](const Cycle &c) { return std::string(c.int_low ? "1" : "0"); });
        std::snprintf(line, sizeof line, "  %-13s %-19s %-30s %s\n", span, r.applied.c_str(),
                      reported.c_str(), ints.c_str());
        out += line;
        for (const Cycle &c : r.cycles)
            int1 += c.int_low, overflow += c.overflow;
    }
    // The cycle total includes unplaced cycles, but the INT and overflow counts come from the rows
    // alone. The temporary string behind c_str() lives until the snprintf call has finished.
    std::snprintf(line, sizeof line,
                  "  totals: %zu steps, %zu cycles (INT 1 in %zu, overflow reported %zu)%s\n",
                  t.rows.size(), t.cycles, int1, overflow,
                  t.unplaced ? (", " + std::to_string(t.unplaced) + " without a reading in the trace").c_str()
                             : "");
    out += line;
    return out;
}

} // namespace transcript
