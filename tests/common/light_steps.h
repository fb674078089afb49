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

// How the model's light reads in a table: "120 lux", "counts 65535 65535",
// "absent".
std::string describe(const sim::Light &l);

} // namespace transcript
