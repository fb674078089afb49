#!/usr/bin/env bash
# The demo: builds the programs and runs them on the simulated hardware
# through a day's light ("day": 0.2 lux at night, dawn, clouds and 80,000
# lux at noon, dusk), the gain following the light (luxmon --gain auto, the
# auto Solvane image). For each program it shows a table of the day's steps
# (the light the model applied, what the program reported and INT), the
# totals, where the full transcript is and, on a terminal with gnuplot, a
# plot of applied against reported light; then, decade by decade, the worst
# error of the auto gain beside that of the gain fixed at 25x, the default.
#
# Each part of the demo is a function demo_<name> listed in `sections`; a
# program on another bench joins by adding its function and its name.
#
# usage: scripts/demo.sh     (DEMO_CYCLES: 1 to 10000 cycles per run in
#        place of one pass of the day, 33 s for luxmon)
# Exit status: 0 shown, 2 bad usage, other: a build or run failed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/args.sh
script_usage "usage: scripts/demo.sh   (env: DEMO_CYCLES)"
no_more_args "$@"
cycles=
if [ -n "${DEMO_CYCLES+set}" ]; then env_count cycles DEMO_CYCLES 0 1 10000; fi
. scripts/lib/demo.sh

scripts/setup.sh
demo_build luxmon luxbench luxbench_kernel transcript-judge solvane-board solvane_image solvane_image_auto_gain
scenario=day
day_ms=$("$judge" length "$scenario")
# How long a run goes: the day once, ending just before it loops back into
# the night, or DEMO_CYCLES cycles.
if [ -n "$cycles" ]; then
  luxbench_end=(--cycles "$cycles") board_end=(--cycles "$cycles")
  about="$cycles cycles, about $(( cycles * 33 / 100 )) s"
else
  luxbench_end=(--sigint "time=$(( day_ms - 100 ))") board_end=(--ms "$(( day_ms - 100 ))")
  about="one day in $(( day_ms / 1000 )) s"
fi

# luxmon on the Linux bench, in real time (a cycle is ~0.33 s): with the
# auto gain for the table and the plot, and at the same time, unseen, with
# the default gain for the comparison at the end.
demo_luxmon() {
  local out=$demo_out/luxmon.out trace=$demo_out/luxmon.trace
  local fixed=$demo_out/luxmon-gain25 pid
  echo
  echo "luxmon --gain auto on the Linux bench: $about"
  : >"$trace" # the count starts from nothing, not from the last run
  timeout -k 5 $(( day_ms / 1000 + 60 )) "$build/sim/linux/luxbench" --trace "$fixed.trace" \
    "${luxbench_end[@]}" "$scenario" -- "$build/linux/luxmon" >"$fixed.out" 2>"$fixed.err" &
  pid=$!
  bounded_pids+=("$pid")
  demo_watch luxmon "$trace" "${cycles:-about $(( day_ms / 330 ))}"
  # The limit only stops a run that hangs.
  bounded $(( day_ms / 1000 + 60 )) "$build/sim/linux/luxbench" --trace "$trace" \
    "${luxbench_end[@]}" "$scenario" -- "$build/linux/luxmon" --gain auto >"$out"
  demo_watch_end
  wait "$pid" || { cat "$fixed.err" >&2; return 1; }
  demo_report "luxmon --gain auto on the Linux bench" "$scenario" "$out" "$trace"
  demo_compare luxmon "$scenario" "$fixed.out" "$fixed.trace" "$out" "$trace"
}

# Solvane, the unmodified firmware images, on the board bench (an emulated
# STM32F103RB wired to the same simulated sensor) through the same day, in
# virtual time: far faster than real time.
demo_solvane() {
  local out=$demo_out/solvane.out trace=$demo_out/solvane.trace
  local fixed=$demo_out/solvane-gain25 image
  echo
  echo "Solvane built with -DSOLVANE_GAIN=auto on the board bench: $about, in virtual time"
  for image in "$build/solvane/firmware/Solvane.elf:$fixed" "$build/solvane-auto-gain/firmware/Solvane.elf:$demo_out/solvane"; do
    bounded 120 "$build/sim/board/solvane-board" --scenario "$scenario" "${board_end[@]}" \
      --trace "${image#*:}.trace" "${image%%:*}" >"${image#*:}.out" 2>"${image#*:}.err" ||
      { cat "${image#*:}.err" >&2; return 1; }
  done
  demo_report "Solvane (auto gain) on the board bench" "$scenario" "$out" "$trace" --board
  demo_compare Solvane "$scenario" "$fixed.out" "$fixed.trace" "$out" "$trace" --board
}

sections=(luxmon solvane)

for section in "${sections[@]}"; do
  "demo_$section"
done
