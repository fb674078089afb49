#!/usr/bin/env bash
# Builds the board bench and the firmware (default preset), runs the
# unmodified Solvane image on the board bench with the "demo" light scenario
# for a bounded number of measurement cycles, then shows a table of the
# scenario's steps: the light applied, what Solvane reported and INT, the
# totals and where its full console is; on a terminal with gnuplot a plot.
#
# usage: scripts/demo-firmware.sh [CYCLES]     (1 to 100000, default 40,
#        about 12 s of virtual time; demo passes through the 50-200 lux
#        window, goes dark and saturates within its first 20 s)
# Exit status: the board bench's; 2 also for bad usage.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/args.sh
script_usage "usage: scripts/demo-firmware.sh [CYCLES]"

count_arg cycles CYCLES 40 1 100000 "$@"
. scripts/lib/demo.sh
scripts/setup.sh
demo_build solvane-board solvane_image transcript-judge

out=$demo_out/solvane.out trace=$demo_out/solvane.trace
echo
echo "Solvane on the board bench: $cycles cycles in virtual time"
# Virtual time runs far ahead of the wall clock: 100000 cycles take minutes.
status=0
bounded 1800 build/default/sim/board/solvane-board --scenario demo --cycles "$cycles" \
  --trace "$trace" build/default/solvane/firmware/Solvane.elf >"$out" 2>"$out.err" || status=$?
if [ "$status" -ne 0 ]; then
  cat "$out.err" >&2
  exit "$status"
fi
demo_report "Solvane on the board bench" demo "$out" "$trace" --board
