#include "console_parser.h"

#include <cstdio>

namespace bridge {

namespace {

bool starts_with(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

// A decimal as the programs print it with %d or %X: no sign, no leading zero,
// no grouping. Returns false past `max`.
bool parse_unsigned(std::string_view digits, unsigned base, unsigned max, unsigned &out) {
    if (digits.empty() || digits.size() > 6) return false;
    if (digits.size() > 1 && digits[0] == '0') return false;
    unsigned long v = 0;
    for (char c : digits) {
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        if (d >= base) return false;
        v = v * base + d;
    }
    if (v > max) return false;
    out = static_cast<unsigned>(v);
    return true;
}

} // namespace

Line parse_line(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    Line line;
    if (text.empty()) {
        line.kind = LineKind::empty;
        return line;
    }
    if (starts_with(text, overflow_message)) {
        text.remove_prefix(overflow_message.size());
        line.saturated = true;
    }
    if (starts_with(text, lux_head)) {
        if (parse_unsigned(text.substr(lux_head.size()), 10, lux_reach, line.value))
            line.kind = LineKind::lux;
        return line;
    }
    if (line.saturated) return line; // the message runs into nothing else
    if (starts_with(text, int_head)) {
        if (parse_unsigned(text.substr(int_head.size()), 10, 1, line.value))
            line.kind = LineKind::int_report;
        return line;
    }
    if (starts_with(text, id_head)) {
        if (parse_unsigned(text.substr(id_head.size()), 16, 0xFF, line.value))
            line.kind = LineKind::chip_id;
        return line;
    }
    // The start-up and farewell lines (value 1: a cycle cannot span them),
    // and the driver's parameter messages.
    auto trimmed = [](std::string_view l) {
        while (!l.empty() && l.back() == ' ') l.remove_suffix(1);
        return l;
    };
    static constexpr std::string_view messages[] = {"Gain Parameter Error",
                                                    "Integral Time Parameter Error"};
    for (auto k : luxmon_banner)
        if (text == trimmed(k)) line = Line{LineKind::known, 1, false};
    for (auto k : {solvane_banner[0], farewell_line})
        if (text == k) line = Line{LineKind::known, 1, false};
    for (auto k : messages)
        if (text == k) line = Line{LineKind::known, 0, false};
    return line;
}

std::string format_line(const Line &line) {
    char digits[16];
    switch (line.kind) {
    case LineKind::int_report:
        return std::string(int_head) + std::to_string(line.value);
    case LineKind::lux:
        return std::string(line.saturated ? overflow_message : "") + std::string(lux_head) +
               std::to_string(line.value);
    case LineKind::chip_id:
        (void)std::snprintf(digits, sizeof digits, "%X ", line.value);
        return std::string(id_head) + digits;
    case LineKind::known:
    case LineKind::empty:
    case LineKind::junk:
        break;
    }
    return {};
}

std::optional<Reading> CycleAssembler::take(const Line &line, std::int64_t now_ms) {
    switch (line.kind) {
    case LineKind::int_report:
        if (pending_int_) ++skipped_; // the last cycle never printed its result
        pending_int_ = line.value;
        return std::nullopt;
    case LineKind::lux: {
        if (!pending_int_) {
            ++skipped_;
            return std::nullopt;
        }
        Reading r;
        r.time_ms = now_ms;
        r.int_line = static_cast<std::uint8_t>(*pending_int_);
        r.saturated = line.saturated;
        r.lux = line.saturated ? 0 : line.value;
        pending_int_.reset();
        return r;
    }
    case LineKind::chip_id:
        chip_id_ = line.value;
        pending_int_.reset();
        return std::nullopt;
    case LineKind::known:
        // A banner or the farewell: the program started again or stopped.
        if (line.value == 1) pending_int_.reset();
        return std::nullopt;
    case LineKind::junk:
        // Nothing comes between a cycle's report and its lux line: after
        // noise there, the lux line that follows may belong to another cycle.
        if (pending_int_) ++skipped_;
        pending_int_.reset();
        return std::nullopt;
    case LineKind::empty:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace bridge
