#!/usr/bin/env bash
# The demo: builds the programs and runs them on the simulated hardware.
#
# On a terminal each program runs until Ctrl-C; otherwise (piped, in CI) each
# runs a bounded stretch and the script ends with status 0.
#
# Each part of the demo is a function demo_<name> listed in `sections`; a
# program on another bench joins by adding its function and its name.
#
# usage: scripts/demo.sh     (DEMO_CYCLES: 1 to 10000 cycles per part when
#        not on a terminal, default 70)
# Exit status: 0 shown, 2 bad usage, other: a build or run failed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/args.sh
script_usage "usage: scripts/demo.sh   (env: DEMO_CYCLES)"
no_more_args "$@"
env_count cycles DEMO_CYCLES 70 1 10000

scripts/setup.sh
cmake --preset default
cmake --build --preset default

build=build/default
interactive=false
if [ -t 1 ]; then interactive=true; fi

# luxmon on the Linux bench, under the "demo" light scenario: the 50-200 lux
# window crossed both ways, a saturating burst (gain step-down, then the
# overflow report at gain 1x), darkness. A cycle is ~0.3 s; 70 cycles cover
# the scenario's 20 s once.
demo_luxmon() {
  local bench=$build/sim/linux/luxbench luxmon=$build/linux/luxmon
  echo
  echo "=== luxmon on the Linux bench (scenario: demo) ==="
  if $interactive; then
    echo "(Ctrl-C stops it)"
    # luxmon takes the Ctrl-C itself and exits 0 after its farewell.
    "$bench" demo -- "$luxmon"
  else
    # About 0.3 s a cycle; the limit only stops a run that hangs.
    bounded $(( cycles + 60 )) "$bench" --cycles "$cycles" demo -- "$luxmon"
  fi
}

# Solvane, the unmodified firmware image, on the board bench (an emulated
# STM32F103RB wired to the same simulated sensor) under the same scenario.
# The board runs in virtual time, far faster than real time, so it always
# runs a bounded number of cycles.
demo_solvane() {
  local board=$build/sim/board/solvane-board elf=$build/solvane/firmware/Solvane.elf
  echo
  echo "=== Solvane on the board bench (scenario: demo) ==="
  bounded $(( cycles / 10 + 60 )) "$board" --scenario demo --cycles "$cycles" "$elf"
}

sections=(luxmon solvane)

for section in "${sections[@]}"; do
  "demo_$section"
done
