// libFuzzer target for the bridge's console parser: any bytes, cut into
// chunks as reads would deliver them, through the line splitter, the line
// parser and the cycle grouping. It traps when the splitter holds more than
// its bound, when a line is taken for a reading form that does not print
// back as exactly that line (the programs print these forms one way only),
// or when a chunk completes more readings than its bytes can hold.
#include "console_parser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    return std::string(text);
}

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "console fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    constexpr std::size_t limit = 64;
    bridge::LineSplitter splitter(limit);
    bridge::CycleAssembler cycles;
    std::size_t pos = 0;
    while (pos < size) {
        // The first byte of each chunk is its length: reads split lines anywhere.
        std::size_t n = 1 + data[pos] % 32;
        ++pos;
        std::string_view chunk(reinterpret_cast<const char *>(data) + pos,
                               std::min(n, size - pos));
        pos += chunk.size();
        std::size_t completed = 0;
        splitter.feed(chunk, [&](std::string_view text) {
            check(text.size() <= limit, "line over the bound");
            bridge::Line line = bridge::parse_line(text);
            std::string t = trimmed(text);
            char back[48];
            switch (line.kind) {
            case bridge::LineKind::lux:
                std::snprintf(back, sizeof back, "%sLux = %u",
                              line.saturated ? "Numerical overflow!/r/n" : "", line.value);
                check(t == back && line.value <= bridge::lux_reach, "lux line does not print back");
                break;
            case bridge::LineKind::int_report:
                std::snprintf(back, sizeof back, "INT %u", line.value);
                check(t == back && line.value <= 1, "INT line does not print back");
                break;
            case bridge::LineKind::chip_id:
                std::snprintf(back, sizeof back, "ID = 0x%X", line.value);
                check(t == back && line.value <= 0xFF, "ID line does not print back");
                break;
            case bridge::LineKind::empty:
                check(t.empty(), "blank line with text");
                break;
            default:
                break;
            }
            if (line.kind == bridge::LineKind::lux || line.kind == bridge::LineKind::int_report ||
                line.kind == bridge::LineKind::chip_id)
                check(trimmed(bridge::format_line(line)) == t, "format_line does not give the line");
            if (auto r = cycles.take(line, 0)) {
                ++completed;
                check(r->int_line <= 1, "INT value of a reading");
                check(!r->saturated || r->lux == 0, "saturated reading with lux");
            }
        });
        check(splitter.held() <= 2 * limit, "splitter holds more than its bound");
        // What the bridge's read budget relies on.
        check(completed == 0 || (completed - 1) * bridge::reading_bytes_min + 1 <= chunk.size(),
              "more readings than the bytes can hold");
    }
    splitter.finish();
    return 0;
}
