#!/usr/bin/env bash
# Builds the board bench and the firmware images (default preset), runs the
# unmodified Solvane images on the board bench through the "day" light
# scenario (0.2 lux at night, dawn, clouds and 80,000 lux at noon, dusk),
# then shows a table of the day's steps for the image built with
# -DSOLVANE_GAIN=auto: the light applied, what Solvane reported and INT, the
# totals and where its full console is; on a terminal with gnuplot a plot;
# and, decade by decade, its worst error beside the default image's (gain
# fixed at 25x).
#
# usage: scripts/demo-firmware.sh [CYCLES]     (1 to 100000 cycles in place
#        of one pass of the day, 33 s of virtual time)
# Exit status: the board bench's; 2 also for bad usage.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/args.sh
script_usage "usage: scripts/demo-firmware.sh [CYCLES]"

cycles=
if [ $# -gt 0 ]; then count_arg cycles CYCLES 0 1 100000 "$@"; fi
. scripts/lib/demo.sh
scripts/setup.sh
demo_build solvane-board solvane_image solvane_image_auto_gain transcript-judge

scenario=day
if [ -n "$cycles" ]; then
  end=(--cycles "$cycles") about="$cycles cycles"
else
  # The day once, ending just before it loops back into the night.
  end=(--ms "$(( $("$judge" length "$scenario") - 100 ))") about="one day"
fi
echo
echo "Solvane on the board bench: $about in virtual time, each image"
# Virtual time runs far ahead of the wall clock: 100000 cycles take minutes.
for run in "solvane/firmware/Solvane.elf:$demo_out/solvane-gain25" \
           "solvane-auto-gain/firmware/Solvane.elf:$demo_out/solvane"; do
  out=${run#*:}
  status=0
  bounded 1800 build/default/sim/board/solvane-board --scenario "$scenario" "${end[@]}" \
    --trace "$out.trace" "build/default/${run%%:*}" >"$out.out" 2>"$out.err" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$out.err" >&2
    exit "$status"
  fi
done
demo_report "Solvane (auto gain) on the board bench" "$scenario" "$demo_out/solvane.out" \
  "$demo_out/solvane.trace" --board
demo_compare Solvane "$scenario" "$demo_out/solvane-gain25.out" "$demo_out/solvane-gain25.trace" \
  "$demo_out/solvane.out" "$demo_out/solvane.trace" --board
