// solvane-board's command line, parsed without side effects so that every
// rule can be tested on its own and a bad line is refused before anything
// runs.
#pragma once

#include "board.h"

#include <cstdint>
#include <string>
#include <vector>

namespace board {

// Exit statuses of solvane-board.
enum ExitStatus : int {
    kExitOk = 0,       // stopped as asked: --cycles, --ms or Ctrl-C
    kExitFault = 1,    // the firmware faulted (HardFault, Default_Handler, runaway)
    kExitUsage = 2,    // bad command line, or an image or scenario that is not one
    kExitReset = 3,    // the firmware requested a system reset
    kExitOutput = 4,   // the console, the trace or the register dump could not be written
    kExitTimeBound = 5, // --cycles: the cycles did not complete within --max-time
};

struct CliOptions {
    BoardOptions board;
    std::string elf; // the image; empty if none was given
    std::string trace_path, regs_path, reg_trace_path;
    uint64_t cycles = 0; // 0: no limit
    uint64_t ms = 0;     // 0: no limit
    uint64_t max_time_s = 0; // --max-time; 0: the default bound of --cycles
    bool stats = false;
    bool help = false;
};

// The longest run --ms accepts: its end must be a time the clock can hold.
constexpr uint64_t kMaxMs = (kNever - 1) / kPsPerMs;

// --cycles ends within a bound of virtual time, so that an image that never
// completes a cycle (stuck before its first bus write, or looping without
// one) cannot run forever. A measurement cycle of Solvane takes 0.31 s; the
// default allows start-up and every cycle some thirty times that.
constexpr uint64_t kBoundStartS = 10;
constexpr uint64_t kBoundPerCycleS = 10;
constexpr uint64_t kMaxTimeS = kMaxMs / 1000;

// The virtual time by which --cycles must have completed: --max-time, or
// the default for the count (capped at the longest the clock holds);
// kNever without --cycles.
Ps cycle_bound(const CliOptions &o);

// A byte and its acknowledge are nine clocks; a slave that holds SDA for
// many more is not mid-byte but broken, which is not what the option means.
constexpr uint64_t kMaxStuckClocks = 1000;

// Parses argv[1..]. `looks_like_image` tells a plain argument that names an
// image from one that names a scenario. On error returns false with a
// one-line message; every error is kExitUsage.
bool parse_cli(const std::vector<std::string> &args, bool (*looks_like_image)(const std::string &),
               CliOptions *out, std::string *error);

// A decimal number from min to max, digits only; false with the reason.
bool parse_number(const std::string &text, uint64_t min, uint64_t max, uint64_t *out, std::string *why);

} // namespace board
