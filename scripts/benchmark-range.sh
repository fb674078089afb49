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
script_usage "usage: scripts/benchmark-range.sh   (env: BUILD_DIR)"
no_more_args "$@"

build=${BUILD_DIR:-build/default}
if [ -z "${BUILD_DIR:-}" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target luxmon luxbench luxbench_kernel solvane-board \
    solvane_image solvane_image_auto transcript-judge >/dev/null
fi
luxmon=$build/linux/luxmon
luxbench=$build/sim/linux/luxbench
board=$build/sim/board/solvane-board
judge=$build/tests/common/transcript-judge
image_default=$build/solvane/firmware/Solvane.elf
image_auto=$build/solvane-auto/firmware/Solvane.elf
for f in "$luxmon" "$luxbench" "$board" "$judge" "$image_default" "$image_auto"; do
  [ -e "$f" ] || { echo "$script_name: $f is missing: build it first" >&2; exit 1; }
done
make_work benchmark-range

# Up the decades three steps to each, then from darkness into sun and back:
# a gain that follows the light must cross all of its range in one cycle.
{
  echo "# t_ms lux (1.5 s a step, as in the day)"
  t=0
  for step in 0.2 0.6 1.8 5 15 45 130 400 1200 3500 10000 "30000 ir 0.25" "60000 ir 0.25" \
              "88000 ir 0.25" 0.2 "88000 ir 0.25" 3 "20000 ir 0.2" 0.5; do
    echo "$t lux $step"
    t=$(( t + 1500 ))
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
for pid in "${pids[@]}"; do
  wait "$pid" || { echo "$script_name: a luxmon run failed (status $?); see $work" >&2; keep_work=1; exit 1; }
done

# The judge's lines of one run: "decade=... readings=N over=N ...".
judged() {
  local board=()
  [ "$1" = solvane ] && board=(--board)
  "$judge" errors "${board[@]}" "$2" "$work/$1-$3-$4.out" "$work/$1-$3-$4.trace" ||
    { echo "$script_name: $1 ($4) on $3:" >&2; cat "$work/$1-$3-$4.err" >&2; return 1; }
}

echo "Worst error in each decade of light: the reading farthest from the light applied,"
echo "after one settling cycle per step; over: readings off by more than the goal,"
echo "max(1.5 lux, 1 %), which the auto gain is to meet from 0.2 to 88,000 lux."
for program in luxmon solvane; do
  for i in "${!scenarios[@]}"; do
    judged "$program" "${scenarios[$i]}" "${names[$i]}" default >"$work/default.j"
    judged "$program" "${scenarios[$i]}" "${names[$i]}" auto >"$work/auto.j"
    case $program in
      luxmon) title="luxmon on the Linux bench" ;;
      *) title="Solvane on the board bench" ;;
    esac
    echo
    echo "== $title, scenario ${names[$i]}"
    awk '
      function field(line, key,   n, i, kv) {
        n = split(line, kv, " ")
        for (i = 1; i <= n; i++) if (index(kv[i], key "=") == 1) return substr(kv[i], length(key) + 2)
        return ""
      }
      function cell(line,   n, worst, pct) {
        n = field(line, "readings")
        if (n == 0) return sprintf("%-43s", "no readings")
        pct = field(line, "applied") > 0 ? 100 * field(line, "error") / field(line, "applied") : 0
        worst = sprintf("%s -> %s (%s lux, %.1f %%)", field(line, "applied"), field(line, "reported"),
                        field(line, "error"), pct)
        return sprintf("%3d %3d  %-35s", n, field(line, "over"), worst)
      }
      NR == FNR { a[FNR] = $0; next }
      { d[FNR] = $0 }
      END {
        printf "  %-9s  %-43s  %s\n", "lux", "gain 25 (default)", "auto"
        printf "  %-9s  %-43s  %s\n", "", "  n over  worst: applied -> read", "  n over  worst: applied -> read"
        for (i = 1; i in d; i++) {
          if (d[i] ~ /^decade=/) {
            line = sprintf("  %-9s  %s  %s", field(d[i], "decade"), cell(d[i]), cell(a[i]))
            sub(/ +$/, "", line)
            print line
          } else {
            printf "  steps with no cycle after settling: %s / %s; cycles with no reading in the trace: %s / %s\n",
                   field(d[i], "unjudged"), field(a[i], "unjudged"), field(d[i], "unplaced"), field(a[i], "unplaced")
          }
        }
      }' "$work/auto.j" "$work/default.j"
  done
done
