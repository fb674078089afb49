// The rules a console transcript of luxmon or Solvane and a bench trace must
// follow, in one place: the C++ tests call them, and the scripts call them
// through the transcript-judge program built from them.
//
// A transcript is start-up lines (the program's banner, then the ID line),
// then cycles of three lines: the INT report, the lux line (the overflow
// message may stand right in front of it), an empty line. Every line ends in
// CR LF. luxmon ends an orderly run with the farewell, once and last. What
// each line says is read by the bridge's console parser, the one definition
// of the lines; these rules add their order and exact form.
#pragma once

#include "console_parser.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace transcript {

// An empty line, then the farewell line.
inline constexpr std::string_view kFarewell = "\r\nHandler:exit\r\n";
static_assert(kFarewell.substr(2, bridge::farewell_line.size()) == bridge::farewell_line);
// The lux line follows the message on the same line.
inline constexpr std::string_view kOverflow = bridge::overflow_message;

enum class Program { luxmon, solvane };

// The start-up lines before the ID line.
const std::vector<std::string> &banner(Program p);

struct Rules {
    Program program = Program::luxmon;
    // The ID values the ID line may show: the model's 0x50, or 0x0 when the
    // sensor did not answer its ID read.
    std::vector<std::string> ids = {"0x50", "0x0"};
    bool whole = false; // the text must end on a whole line
};

struct Cycle {
    bool int_low = false; // "INT 1": the line was pulled low
    bool overflow = false;
    unsigned lux = 0; // up to bridge::lux_reach
};

// Counted line by line, so a cycle still going counts its lines so far.
struct Figures {
    size_t lines = 0;  // whole lines
    size_t int0 = 0, int1 = 0, overflow = 0;
    bool cut = false;  // the text ends inside a line
    std::optional<unsigned> lux_min, lux_max;
};

struct Verdict {
    bool ok = true;
    std::string kind;   // on failure: malformed, no-farewell, ...
    std::string detail; // on failure: what and where
    std::string id;     // the ID line's value, once seen
    std::vector<Cycle> cycles; // the whole cycles, in order
    Figures figures;

    // "ok key=value ..." or "fail KIND: detail"
    std::string text() const;
};

// Text that is (a prefix of) a transcript, without any farewell.
Verdict judge_transcript(std::string_view text, const Rules &rules = {});

// luxmon's standard output after an orderly end: the farewell exactly once
// and last, a transcript before it.
Verdict judge_farewell_run(std::string_view out, const Rules &rules = {});

// luxmon's output while it still runs: a transcript so far, no farewell yet.
Verdict judge_running(std::string_view out, const Rules &rules = {});

// The console text of a file written by script(1): its header and footer
// lines dropped.
std::string strip_typescript(std::string_view text);

// ---------------------------------------------------------------- traces

// One trace line "[    1.234567] event", split.
struct TraceLine {
    double t_s = 0;
    std::string event;
};

// The timestamped lines of a trace; other lines are passed over.
std::vector<TraceLine> parse_trace(std::string_view text);

struct TraceVerdict {
    bool ok = true;
    std::string kind, detail;
    size_t opened = 0;
    std::string sigint; // how the bench sent SIGINT, "" if it left no line
    size_t eio = 0, enxio = 0, nack = 0;

    std::string text() const;
};

// The Linux bench's trace of a run that ended after SIGINT: every i2c
// descriptor opened was closed, the exit record says none is open and is
// last, and no bus or GPIO access follows the bench's SIGINT.
TraceVerdict judge_bench_trace(const std::vector<TraceLine> &trace);

// The gain path in a bus trace (W and R lines in the bench listing form):
// a read of CONTROL on saturation is followed by the step-down's own read
// of it, unless the gain was already 1x and the driver gave up with the
// overflow report; the gain written never rises after start-up.
struct GainPath {
    size_t step_downs = 0, gave_up = 0, raised = 0, nacks = 0;
};
GainPath gain_path(const std::vector<TraceLine> &trace);

} // namespace transcript
