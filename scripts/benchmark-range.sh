#!/usr/bin/env bash
# Benchmark of the readings across the sensor's range. Prints figures;
# asserts nothing.
#
# luxmon (on the Linux bench) and Solvane (on the board bench), each with the
# gain fixed at start (25x, the default) and following the light (auto), run
# once through the built-in day (0.2 lux at night to 80,000 lux at noon) and
# once through a sweep over the sensor's reach (0.2 to 88,000 lux up the
# decades, then jumps from darkness into sun and back). For each decade of
# light the table gives how many readings were judged, how many missed the
# goal and the worst of them, each step's first cycle left out (it may still
# measure at the gain the light before called for).
#
#   goal for auto: within max(1.5 lux, 1 %) everywhere from 0.2 to 88,000 lux
#
# usage: scripts/benchmark-range.sh     (no arguments; takes about 40 s: the
#        luxmon runs go in real time, side by side)
# BUILD_DIR picks another build tree (default build/default, built here).
# Exit status: 0 figures printed, 2 bad usage, other: a step failed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/args.sh
. scripts/lib/range.sh
script_usage "usage: scripts/benchmark-range.sh   (env: BUILD_DIR)"
no_more_args "$@"

build=${BUILD_DIR:-build/default}
if [ -z "${BUILD_DIR:-}" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target luxmon luxbench luxbench_kernel solvane-board \
    solvane_image solvane_image_auto_gain transcript-judge >/dev/null
fi
luxmon=$build/linux/luxmon
luxbench=$build/sim/linux/luxbench
board=$build/sim/board/solvane-board
judge=$build/tests/common/transcript-judge
image_default=$build/solvane/firmware/Solvane.elf
image_auto=$build/solvane-auto-gain/firmware/Solvane.elf
for f in "$luxmon" "$luxbench" "$board" "$judge" "$image_default" "$image_auto"; do
  [ -e "$f" ] || { echo "$script_name: $f is missing: build it first" >&2; exit 1; }
done
make_work benchmark-range

# Up the decades three steps to each, 1.5 s a step as in the day, then from
# darkness into sun and back: a gain that follows the light crosses all of
# its range in one cycle there, which takes a few integrations, so those
# steps hold 3 s.
{
  echo "# t_ms lux"
  t=0
  for step in 0.2 0.6 1.8 5 15 45 130 400 1200 3500 10000 "30000 ir 0.25" "60000 ir 0.25"; do
    echo "$t lux $step"
    t=$(( t + 1500 ))
  done
  for step in "88000 ir 0.25" 0.2 "88000 ir 0.25" 3 "20000 ir 0.2" 0.5; do
    echo "$t lux $step"
    t=$(( t + 3000 ))
  done
  echo "loop $t"
} >"$work/sweep"

scenarios=(day "$work/sweep")
names=(day sweep)
modes=(default auto)

# Every luxmon run at once (real time, ~0.33 s a cycle, mostly asleep): each
# scenario's length, then SIGINT; Solvane in virtual time, one after another.
pids=()
for i in "${!scenarios[@]}"; do
  ms=$("$judge" length "${scenarios[$i]}")
  for mode in "${modes[@]}"; do
    run=$work/luxmon-${names[$i]}-$mode
    args=()
    [ "$mode" = auto ] && args=(--gain auto)
    # The limit only stops a run that hangs.
    timeout -k 5 $(( ms / 1000 + 60 )) "$luxbench" --sigint "time=$ms" --trace "$run.trace" \
      "${scenarios[$i]}" -- "$luxmon" "${args[@]}" >"$run.out" 2>"$run.err" &
    pids+=($!)
    bounded_pids+=($!)
  done
done
for i in "${!scenarios[@]}"; do
  ms=$("$judge" length "${scenarios[$i]}")
  for mode in "${modes[@]}"; do
    run=$work/solvane-${names[$i]}-$mode image=$image_default
    [ "$mode" = auto ] && image=$image_auto
    bounded $(( ms / 10000 + 60 )) "$board" --scenario "${scenarios[$i]}" --ms "$ms" \
      --trace "$run.trace" "$image" >"$run.out" 2>"$run.err" ||
      { echo "$script_name: Solvane ($mode) on ${names[$i]} failed:" >&2; cat "$run.err" >&2; exit 1; }
  done
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
if [ "$status" -ne 0 ]; then
  echo "$script_name: a luxmon run failed (status $status):" >&2
  cat "$work"/luxmon-*.err >&2
  exit 1
fi

# The judge's lines of one run: "decade=... readings=N over=N ...".
judged() { # program scenario name mode
  local board=() run=$work/$1-$3-$4 out
  [ "$1" = solvane ] && board=(--board)
  if ! out=$("$judge" errors "${board[@]}" "$2" "$run.out" "$run.trace"); then
    echo "$script_name: $1 ($4) on $3: $out" >&2
    cat "$run.err" >&2
    return 1
  fi
  printf '%s\n' "$out"
}

range_legend
for program in luxmon solvane; do
  case $program in
    luxmon) title="luxmon on the Linux bench" ;;
    *) title="Solvane on the board bench" ;;
  esac
  for i in "${!scenarios[@]}"; do
    judged "$program" "${scenarios[$i]}" "${names[$i]}" default >"$work/default.j"
    judged "$program" "${scenarios[$i]}" "${names[$i]}" auto >"$work/auto.j"
    range_table "$title, scenario ${names[$i]}" "$work/default.j" "$work/auto.j"
  done
done
