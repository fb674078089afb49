// What each step of a light scenario did to a program: the light the model
// applied and what the program reported in the cycles that measured it.
// The scripts' demo table comes from here (transcript-judge steps).
//
// A cycle is matched to the light it measured through the bus trace: the
// cycles are split at the interrupt-clear command that marks each one (the
// cycle counter's rule, sim/model/measurement_cycle.h); a cycle's reading
// is its last channel-0 read, whose counts latched at the end of the last
// integration before it. Integrations run back to back from the enable
// (ENABLE with PON and AEN), each as long as the CONTROL value at its start
// makes it (the model's registers, sim/model/tsl2591_registers.h). The
// light at that instant is the scenario's.
#pragma once

#include "transcript.h"
#include "tsl2591_model.h"

#include <string>
#include <vector>

namespace transcript {

struct StepRow {
    double from_s = 0, to_s = 0;  // the step's stretch in the run's time
    std::string applied;          // "120 lux", "counts 65535 65535", "absent"
    double applied_lux = 0;       // for a plot; NaN when not lux (counts, absent)
    std::vector<Cycle> cycles;    // the cycles whose reading it lit, in order
    std::vector<double> lit_s;    // when each of them latched its reading
};

struct StepTable {
    std::vector<StepRow> rows;
    size_t cycles = 0;    // whole cycles on the console
    size_t unplaced = 0;  // cycles the trace holds no reading for
};

// The scenario's steps from time 0 to the trace's last line, each with the
// console's cycles that measured it.
StepTable step_table(const sim::Scenario &scenario, const std::vector<Cycle> &cycles,
                     const std::vector<TraceLine> &trace);

// The table as text: a heading, one line per step, the totals.
std::string format_step_table(const StepTable &t);

// The table as plot data, two blocks for gnuplot's "index": the applied
// light at each step's start ("T LUX", "?" when it is not lux), then each
// cycle's reading ("T LUX").
std::string format_points(const StepTable &t);

// How far the readings of each decade of light fell from the light applied,
// the first `settle` cycles of every step left out: those may still measure
// at the gain the step before called for. A reading's bound is the larger
// of `bound_lux` and `bound_share` of the light; the worst reading of a
// decade is the one farthest out relative to its bound. Steps that are not
// lux, or 0 lux, belong to no decade.
struct DecadeError {
    int decade = 0;         // 10^decade <= lux < 10^(decade + 1)
    size_t readings = 0;    // judged
    size_t over = 0;        // outside their bound
    size_t overflows = 0;   // among the judged: reported as an overflow
    double applied = 0;     // the worst reading's light,
    unsigned reported = 0;  // what was printed for it,
    double error = 0;       // |reported - applied|,
    double bound = 0;       // and its bound
};
struct DecadeErrors {
    std::vector<DecadeError> decades; // from `lowest` up to `highest`, all of them
    size_t unjudged = 0;  // lux steps with no cycle left after settling, but
                          // the last: the run may have ended in it
};
DecadeErrors decade_errors(const StepTable &t, size_t settle, double bound_lux, double bound_share,
                           int lowest, int highest);

// One line a decade, "decade=0.1-1 readings=12 over=0 ...", then
// "unjudged=N unplaced=N": for scripts to set side by side.
std::string format_decade_errors(const DecadeErrors &e, size_t unplaced);

// "0.1-1", "1-10", ..., "1k-10k", "10k-100k".
std::string decade_name(int decade);

// How the model's light reads in a table: "120 lux", "counts 65535 65535",
// "absent".
std::string describe(const sim::Light &l);

} // namespace transcript
