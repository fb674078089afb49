#!/usr/bin/env bash
# The demo: builds the programs and runs them on the simulated hardware, then
# shows for each a table of the light scenario's steps: the light the model
# applied, what the program reported and INT, the totals, and where the full
# transcript is; on a terminal with gnuplot also a plot of applied against
# reported light.
#
# Each part of the demo is a function demo_<name> listed in `sections`; a
# program on another bench joins by adding its function and its name.
#
# usage: scripts/demo.sh     (DEMO_CYCLES: 1 to 10000 cycles per part,
#        default 70: the "demo" scenario's 20 s once, ~25 s for luxmon)
# Exit status: 0 shown, 2 bad usage, other: a build or run failed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/args.sh
script_usage "usage: scripts/demo.sh   (env: DEMO_CYCLES)"
no_more_args "$@"
env_count cycles DEMO_CYCLES 70 1 10000
. scripts/lib/demo.sh

scripts/setup.sh
demo_build luxmon luxbench luxbench_kernel transcript-judge solvane-board solvane_image

# luxmon on the Linux bench, under the "demo" light scenario: the 50-200 lux
# window crossed both ways, a saturating burst (gain step-down, then the
# overflow report at gain 1x), darkness. A cycle is ~0.3 s, in real time.
demo_luxmon() {
  local out=$demo_out/luxmon.out trace=$demo_out/luxmon.trace
  echo
  echo "luxmon on the Linux bench: $cycles cycles, about $(( cycles * 33 / 100 )) s"
  : >"$trace" # the count starts from nothing, not from the last run
  demo_watch luxmon "$trace" "$cycles"
  # About 0.3 s a cycle; the limit only stops a run that hangs.
  bounded $(( cycles + 60 )) "$build/sim/linux/luxbench" --trace "$trace" --cycles "$cycles" \
    demo -- "$build/linux/luxmon" >"$out"
  demo_watch_end
  demo_report "luxmon on the Linux bench" demo "$out" "$trace"
}

# Solvane, the unmodified firmware image, on the board bench (an emulated
# STM32F103RB wired to the same simulated sensor) under the same scenario,
# in virtual time: far faster than real time.
demo_solvane() {
  local out=$demo_out/solvane.out trace=$demo_out/solvane.trace
  echo
  echo "Solvane on the board bench: $cycles cycles in virtual time"
  bounded $(( cycles / 10 + 60 )) "$build/sim/board/solvane-board" --scenario demo \
    --cycles "$cycles" --trace "$trace" "$build/solvane/firmware/Solvane.elf" >"$out" 2>"$out.err" ||
    { cat "$out.err" >&2; return 1; }
  demo_report "Solvane on the board bench" demo "$out" "$trace" --board
}

sections=(luxmon solvane)

for section in "${sections[@]}"; do
  "demo_$section"
done
